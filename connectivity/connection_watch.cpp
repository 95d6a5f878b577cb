#include "connectivity/ping.h"
#include "shell/main_window.h"
#include "shell/message_keys.h"

void TfMain::PingTimerTimer() {
  EchoResult outcome = EchoResult::Failed;
  if (!Ping(Icmp(), PingHostName, outcome)) {
    // Without an ICMP socket the wait would be endless and silent; say so once and keep
    // probing, in case the permission is granted while we run.
    if (outcome == EchoResult::NoPermission && !pingPermissionLogged) {
      pingPermissionLogged = true;
      AddLog(GetLocalMessage(msg::kNoPingPermission));
    }
    return;
  }
  if (IsOnline) return;

  IsOnline = true;
  AddLog(GetLocalMessage(msg::kConnected));
  PingTimer.SetEnabled(false);

  // Started by a scheduler, the program must end so that the next start can run; an error is
  // still shown in its box first and ends the cycle exactly as it would otherwise. The head
  // office hears of the cycle however it ended.
  const bool closeWhenDone = General().CloseWhenDone();
  Dispatch([this] { CheckFiles(); });
  UploadRunReport();
  if (closeWhenDone) Window().Close();
}
