#include <chrono>
#include <string>

#include "connectivity/ping.h"
#include "shell/main_window.h"
#include "shell/message_keys.h"

namespace {

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A probe that cannot succeed ends an unattended run: its scheduler learns of it from the exit
// status instead of finding a run that never ends.
void EndProbe(TfMain& main) {
  main.runStatus.Note(RunResult::kNetworkUnreached);
  main.PingTimer.SetEnabled(false);
  main.Window().Close();
}

}  // namespace

void TfMain::PingTimerTimer() {
  if (probeStartMs < 0) probeStartMs = SteadyMs();
  EchoResult outcome = EchoResult::Failed;
  if (!Ping(Icmp(), PingHostName, outcome)) {
    // Without CloseWhenDone a person watches the window: it goes on probing, in case the
    // permission is granted or the line comes up while it runs.
    const bool unattended = General().CloseWhenDone();
    // Without an ICMP socket the wait would be endless and silent: said once, with the way out.
    if (outcome == EchoResult::NoPermission && !pingPermissionLogged) {
      pingPermissionLogged = true;
      AddLog(GetLocalMessage(msg::kNoPingPermission) + " " +
             GetLocalMessage(msg::kGrantPingPermission));
    }
    if (unattended && outcome == EchoResult::NoPermission) return EndProbe(*this);
    const int64_t timeoutSeconds = General().ProbeTimeout();
    if (unattended && timeoutSeconds > 0 && SteadyMs() - probeStartMs >= timeoutSeconds * 1000) {
      AddLog(GetLocalMessage(msg::kProbeTimedOut) + " " + PingHostName + ", " +
             std::to_string(timeoutSeconds) + " s");
      return EndProbe(*this);
    }
    return;
  }
  if (IsOnline) return;

  IsOnline = true;
  AddLog(GetLocalMessage(msg::kConnected));
  PingTimer.SetEnabled(false);

  if (!General().CloseWhenDone()) {
    CheckFiles();
    // The cycle has written all it writes: the replaced packages may go now. A program about
    // to close holds them until its last write, at exit.
    replacedPackages.clear();
    UploadRunReport();
    return;
  }
  // Started by a scheduler, the program must end so that the next start can run; an error is
  // still shown in its box first and ends the cycle exactly as it would otherwise. The head
  // office hears of the cycle however it ended.
  Dispatch([this] { CheckFiles(); });
  UploadRunReport();
  Window().Close();
}
