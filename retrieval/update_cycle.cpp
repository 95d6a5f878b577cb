#include "shell/main_window.h"

namespace {
// Compared exactly, letter case included: "[general]" is an exchange section to the cycle.
const char kGeneral[] = "General";
const char kAutoUpdate[] = "AutoUpdate";
}  // namespace

void TfMain::CheckFiles() {
  bool loadPending = false;

  // A close request lets what is running finish, but nothing new is begun after it: a download
  // or a 1C run started now would hold the program past the close for minutes. Sections left
  // out keep NeedLoad and LastDownLoaded as they are, so the next run does them.
  for (const std::string& name : Sections) {
    if (Window().Terminated()) break;
    CurrentSection = name;
    if (name == kGeneral) continue;
    if (!Authorize()) continue;
    CompareDateTime(ConfigIni->ReadString(CurrentSection, "FromFile", ""),
                    ConfigIni->ReadString(CurrentSection, "ToFile", ""));
    if (!loadPending) loadPending = ConfigIni->ReadBool(CurrentSection, "NeedLoad", false);
  }

  StatusText.SetText(GetLocalMessage("StartLoading"));

  // Only writes and starts the script, which waits for this program to end; after a close it
  // still has to be handed over, or a fetched release would wait for the next run.
  if (ConfigIni->ReadBool(kAutoUpdate, "NeedLoad", false)) UpdateProgram();

  for (const std::string& name : Sections) {
    if (Window().Terminated()) break;
    CurrentSection = name;
    if (name == kGeneral || name == kAutoUpdate) continue;
    if (!ConfigIni->ReadBool(CurrentSection, "NeedLoad", false)) continue;
    if (loadPending && ConfigIni->ReadBool(CurrentSection, "PauseAfterDownload", false) &&
        !Boxes().ConfirmWarning(GetLocalMessage("UQLoadDataIn1C") + " " +
                                ConfigIni->ReadString(CurrentSection, "SectionName", "") + " ?"))
      continue;
    LoadFile(ConfigIni->ReadString(CurrentSection, "ToFile", ""));
  }
}
