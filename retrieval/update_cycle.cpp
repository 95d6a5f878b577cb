#include "platform/close_request.h"
#include "shell/config_keys.h"
#include "shell/main_window.h"
#include "shell/message_keys.h"

bool TfMain::Closing() { return Window().Terminated() || CloseRequested(); }

void TfMain::CheckFiles() {
  bool loadPending = false;

  // A close request gives up the step that waits (a login, a reply, a transfer) and begins
  // nothing after it: no further login, no self-update script, no 1C run. Whatever is left out
  // keeps NeedLoad and LastDownLoaded as they are, so the next run does it.
  try {
    for (const std::string& name : Sections) {
      if (Closing()) break;
      CurrentSection = name;
      if (name == kGeneralSection) continue;
      if (!Authorize()) continue;
      CompareDateTime(CurrentSettings().FromFile(), CurrentSettings().ToFile());
      if (!loadPending) loadPending = CurrentSettings().NeedLoad();
    }
  } catch (const ClosedError&) {
    // The connection was dropped where it stood, without "QUIT".
  }
  if (Closing()) return;

  StatusText.SetText(GetLocalMessage(msg::kStartLoading));

  // Only writes and starts the script, which waits for this program to end.
  if (Section(kAutoUpdateSection).NeedLoad()) UpdateProgram();

  for (const std::string& name : Sections) {
    if (Closing()) return;
    CurrentSection = name;
    if (name == kGeneralSection || name == kAutoUpdateSection) continue;
    if (!CurrentSettings().NeedLoad()) continue;
    if (loadPending && CurrentSettings().PauseAfterDownload() &&
        !Boxes().ConfirmWarning(GetLocalMessage(msg::kUQLoadDataIn1C) + " " +
                                CurrentSettings().SectionName() + " ?")) {
      // A load not confirmed is a load not done; after a close request, the close says it.
      if (!Closing()) runStatus.Note(RunResult::kLoadFailed);
      continue;
    }
    LoadFile(CurrentSettings().ToFile());
  }
  // A close during the last load (1C left running) still cut the cycle short: the exit says so
  // (FormDestroy).
  cycleFinished = !Closing();
}
