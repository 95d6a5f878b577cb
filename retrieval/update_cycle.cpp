#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/close_request.h"
#include "platform/ftp_client.h"
#include "shell/config_keys.h"
#include "shell/main_window.h"
#include "shell/message_keys.h"

namespace {

// How long one step of a wait lasts: the window answers and a close request ends the wait
// within it.
constexpr int kWaitStepMs = 100;

int DelayBeforeRetry(const TfMain& main, int retry) {
  const std::vector<int>& delays = main.RetryDelaysMs();
  if (delays.empty()) return 0;
  return delays[std::min(static_cast<size_t>(retry), delays.size() - 1)];
}

// Waits ms while the window goes on answering. False when a close request ended the wait.
bool WaitAnswering(TfMain& main, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    main.Window().ProcessMessages();
    if (main.Closing()) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return true;
    // A signal ends the step at once, not at its end.
    if (WaitForClose(static_cast<int>(std::min<int64_t>(left, kWaitStepMs)))) return false;
  }
}

// The freshness check and the download of the current section. The network breaking the
// connection at a query before the transfer (MDTM, SIZE) fails this section as a broken
// transfer does, and is tried again; the next section logs in anew.
void CheckSection(TfMain& main) {
  try {
    main.CompareDateTime(main.CurrentSettings().FromFile(), main.CurrentSettings().ToFile());
  } catch (const FtpTransientError& error) {
    if (main.Closing()) throw ClosedError();
    main.DownloadFailed(error);
    main.retryReason = main.FailureReason(error);
  }
}

// The login, the freshness check and the download of the current section, tried again while
// the network breaks them, up to [General] Retries times: each retry logs in anew, and a
// download goes on from what the broken one received. False when the last login failed.
bool ExchangeSection(TfMain& main) {
  const bool online = main.IsOnline;
  const int retries = main.General().Retries();
  for (int retry = 0;; ++retry) {
    main.retryReason.clear();
    // A failure that is tried again tells nothing of how the run went: only the last one counts.
    const RunStatus before = main.runStatus;
    const bool loggedIn = main.Authorize();
    if (loggedIn) CheckSection(main);
    if (main.retryReason.empty() || retry >= retries || main.Closing()) return loggedIn;
    const int delay = DelayBeforeRetry(main, retry);
    const std::string text = main.GetLocalMessage(msg::kRetryIn) + " " +
                             main.CurrentSettings().SectionName() + " (" +
                             std::to_string(retry + 1) + "/" + std::to_string(retries) + ", " +
                             std::to_string((delay + 999) / 1000) + " s): " + main.retryReason;
    main.AddLog(text);
    main.StatusText.SetText(text);
    if (!WaitAnswering(main, delay)) return loggedIn;
    main.runStatus = before;
    // A login that the network broke took the program offline; the retry logs in anew.
    main.IsOnline = online;
  }
}

}  // namespace

void TfMain::CheckFiles() {
  bool loadPending = false;

  // A close request gives up the step that waits (a login, a reply, a transfer) and begins
  // nothing after it: no further login, no self-update script, no 1C run. Whatever is left out
  // keeps NeedLoad and LastDownLoaded as they are, so the next run does it.
  try {
    for (const std::string& name : Sections) {
      if (Closing()) break;
      CurrentSection = name;
      if (name == kGeneralSection || name == kReportSection) continue;
      // Not even fetched: a release the program would not install is only traffic.
      if (name == kAutoUpdateSection && UpdatesComeWithThePackage()) continue;
      if (!ExchangeSection(*this)) continue;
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
    if (name == kGeneralSection || name == kAutoUpdateSection || name == kReportSection) continue;
    if (!CurrentSettings().NeedLoad()) continue;
    if (loadPending && CurrentSettings().PauseAfterDownload() &&
        !Boxes().ConfirmWarning(GetLocalMessage(msg::kUQLoadDataIn1C) + " " +
                                CurrentSettings().SectionName() + " ?")) {
      const std::string reason = GetLocalMessage(msg::kReasonNotConfirmed);
      LogSectionFailure(msg::kLoadFailed, reason);
      CurrentRecord().load = "failed";
      CurrentRecord().loadReason = reason;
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
