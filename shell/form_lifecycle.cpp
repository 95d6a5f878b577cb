#include <memory>

#include "shell/main_window.h"

namespace {
const char kGeneral[] = "General";
}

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
  Window().SetCaption(GetLocalMessage("FormCaption") + std::string(16, ' ') + "0.1");
}

void TfMain::FormDestroy() {
  if (!ConfigIni) return;  // FormCreate never got as far as binding the file
  // The entry is read again: the file may have been edited while the program ran.
  ConnectTo(ConfigIni->ReadString(kGeneral, "ConnectTo", ""), false);
  ConfigIni->WriteInteger(kGeneral, "Top", Window().Top());
  ConfigIni->WriteInteger(kGeneral, "Left", Window().Left());
}
