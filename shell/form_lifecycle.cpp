#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "shell/main_window.h"

namespace {

const char kGeneral[] = "General";

// A run that was killed (or lost its power) in the middle of a write or a download leaves its
// working files behind: a temporary copy of the configuration, passwords and all, and the
// partial download of a package or of a new release with its signature. None is of use to a
// later run, which starts every write and every transfer anew, so they go at start. Only the
// names the program itself gives such files are touched.
void RemoveLeftoversOfAnInterruptedRun(const TIniFile& config,
                                       const std::vector<std::string>& sections) {
  config.RemoveLeftoverTempFiles();
  for (const std::string& section : sections) {
    if (section == kGeneral) continue;
    const std::string localPath = config.ReadString(section, "ToFile", "");
    if (localPath.empty()) continue;
    RemoveFile(PartialDownloadPath(localPath));
    if (section == "AutoUpdate") RemoveFile(PartialDownloadPath(localPath + ".sig"));
  }
}

}  // namespace

void TfMain::FormCreate() {
  ConfigIni = std::make_unique<TIniFile>(ProgramFolder() + "config.ini", Forms());
  LanguageIni = std::make_unique<TIniFile>(ProgramFolder() + "language.ini", Forms());
  // The argument is appended as it stands: it names a file relative to the program folder.
  if (!Args().empty()) ConfigIni = std::make_unique<TIniFile>(ProgramFolder() + Args()[0], Forms());
  LangSection = ConfigIni->ReadString(kGeneral, "Language", "ua");
  ConnectTo(ConfigIni->ReadString(kGeneral, "ConnectTo", ""), true);
  PingHostName = ConfigIni->ReadString(kGeneral, "PingHost", "");
  PathTo1C = ConfigIni->ReadString(kGeneral, "PathTo1Cexe", "");
  Window().SetTop(ConfigIni->ReadInteger(kGeneral, "Top", 100));
  Window().SetLeft(ConfigIni->ReadInteger(kGeneral, "Left", 100));
  Sections = ConfigIni->ReadSections();
  RemoveLeftoversOfAnInterruptedRun(*ConfigIni, Sections);
  Window().SetCaption(GetLocalMessage("FormCaption") + std::string(16, ' ') + "0.1");
}

void TfMain::FormDestroy() {
  if (!ConfigIni) return;  // FormCreate never got as far as binding the file
  // The entry is read again: the file may have been edited while the program ran.
  ConnectTo(ConfigIni->ReadString(kGeneral, "ConnectTo", ""), false);
  ConfigIni->WriteInteger(kGeneral, "Top", Window().Top());
  ConfigIni->WriteInteger(kGeneral, "Left", Window().Left());
}
