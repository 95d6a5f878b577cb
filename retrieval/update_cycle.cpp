#include "shell/main_window.h"

namespace {
// Compared exactly, letter case included: "[general]" is an exchange section to the cycle.
const char kGeneral[] = "General";
const char kAutoUpdate[] = "AutoUpdate";
}  // namespace

void TfMain::CheckFiles() {
  bool loadPending = false;

  for (const std::string& name : Sections) {
    CurrentSection = name;
    if (name == kGeneral) continue;
    if (!Authorize()) continue;
    CompareDateTime(ConfigIni->ReadString(CurrentSection, "FromFile", ""),
                    ConfigIni->ReadString(CurrentSection, "ToFile", ""));
    if (!loadPending) loadPending = ConfigIni->ReadBool(CurrentSection, "NeedLoad", false);
  }

  StatusText.SetText(GetLocalMessage("StartLoading"));

  if (ConfigIni->ReadBool(kAutoUpdate, "NeedLoad", false)) UpdateProgram();

  for (const std::string& name : Sections) {
    CurrentSection = name;
    if (name == kGeneral || name == kAutoUpdate) continue;
    if (!ConfigIni->ReadBool(CurrentSection, "NeedLoad", false)) continue;
    if (loadPending && ConfigIni->ReadBool(CurrentSection, "PauseAfterDownload", false)) {
      // Once the window has been closed every confirmation answers Cancel without asking.
      const bool load =
          !Window().Terminated() &&
          Boxes().ConfirmWarning(GetLocalMessage("UQLoadDataIn1C") + " " +
                                 ConfigIni->ReadString(CurrentSection, "SectionName", "") + " ?");
      if (!load) continue;
    }
    LoadFile(ConfigIni->ReadString(CurrentSection, "ToFile", ""));
  }
}
