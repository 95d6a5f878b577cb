#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "selfupdate/signature_check.h"
#include "shell/config_keys.h"
#include "shell/main_window.h"
#include "shell/message_keys.h"

namespace {

// A run that was killed (or lost its power) in the middle of a write or a download leaves its
// working files behind: a temporary copy of the configuration, passwords and all, and the
// partial download of a package or of a new release with its signature. None is of use to a
// later run, which starts every write and every transfer anew, so they go at start. Only the
// names the program itself gives such files are touched.
void RemoveLeftoversOfAnInterruptedRun(TIniFile& config, const std::vector<std::string>& sections) {
  config.RemoveLeftoverTempFiles();
  for (const std::string& section : sections) {
    if (section == kGeneralSection) continue;
    const std::string localPath = SectionSettings(config, section).ToFile();
    if (localPath.empty()) continue;
    RemoveFile(PartialDownloadPath(localPath));
    if (section == kAutoUpdateSection) RemoveFile(PartialDownloadPath(SignaturePath(localPath)));
  }
}

}  // namespace

void TfMain::FormCreate() {
  runRecord.start = UtcIsoNow();
  ConfigIni = std::make_unique<TIniFile>(ProgramFolder() + kConfigFileName, Forms());
  LanguageIni = std::make_unique<TIniFile>(ProgramFolder() + kLanguageFileName, Forms());
  // The argument is appended as it stands: it names a file relative to the program folder.
  if (!Args().empty()) ConfigIni = std::make_unique<TIniFile>(ProgramFolder() + Args()[0], Forms());
  LangSection = General().Language();
  ConnectTo(General().ConnectTo(), true);
  PingHostName = General().PingHost();
  PathTo1C = General().PathTo1Cexe();
  Window().SetTop(General().Top());
  Window().SetLeft(General().Left());
  Sections = ConfigIni->ReadSections();
  RemoveLeftoversOfAnInterruptedRun(*ConfigIni, Sections);
  Window().SetCaption(GetLocalMessage(msg::kFormCaption) + std::string(16, ' ') + "0.1");
}

void TfMain::FormDestroy() {
  if (!ConfigIni) return;  // FormCreate never got as far as binding the file
  // The entry is read again: the file may have been edited while the program ran.
  ConnectTo(General().ConnectTo(), false);
  General().SetTop(Window().Top());
  General().SetLeft(Window().Left());
  // Last, so that it tells how the run ended.
  WriteRunReport();
}
