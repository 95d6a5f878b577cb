#include "shell/config_keys.h"
#include "shell/main_window.h"
#include "shell/message_keys.h"

void TfMain::CheckFiles() {
  bool loadPending = false;

  // A close request lets what is running finish, but nothing new is begun after it: a download
  // or a 1C run started now would hold the program past the close for minutes. Sections left
  // out keep NeedLoad and LastDownLoaded as they are, so the next run does them.
  for (const std::string& name : Sections) {
    if (Window().Terminated()) break;
    CurrentSection = name;
    if (name == kGeneralSection) continue;
    if (!Authorize()) continue;
    CompareDateTime(CurrentSettings().FromFile(), CurrentSettings().ToFile());
    if (!loadPending) loadPending = CurrentSettings().NeedLoad();
  }

  StatusText.SetText(GetLocalMessage(msg::kStartLoading));

  // Only writes and starts the script, which waits for this program to end; after a close it
  // still has to be handed over, or a fetched release would wait for the next run.
  if (Section(kAutoUpdateSection).NeedLoad()) UpdateProgram();

  for (const std::string& name : Sections) {
    if (Window().Terminated()) break;
    CurrentSection = name;
    if (name == kGeneralSection || name == kAutoUpdateSection) continue;
    if (!CurrentSettings().NeedLoad()) continue;
    if (loadPending && CurrentSettings().PauseAfterDownload() &&
        !Boxes().ConfirmWarning(GetLocalMessage(msg::kUQLoadDataIn1C) + " " +
                                CurrentSettings().SectionName() + " ?")) {
      // A load not confirmed is a load not done; after a close request, the close says it.
      if (!Window().Terminated()) runStatus.Note(RunResult::kLoadFailed);
      continue;
    }
    LoadFile(CurrentSettings().ToFile());
  }
  cycleFinished = !Window().Terminated();
}
