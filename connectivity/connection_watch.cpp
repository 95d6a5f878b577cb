#include "connectivity/ping.h"
#include "shell/main_window.h"

void TfMain::PingTimerTimer() {
  EchoResult outcome = EchoResult::Failed;
  if (!Ping(Icmp(), PingHostName, outcome)) {
    // Without an ICMP socket the wait would be endless and silent; say so once and keep
    // probing, in case the permission is granted while we run.
    if (outcome == EchoResult::NoPermission && !pingPermissionLogged) {
      pingPermissionLogged = true;
      AddLog(GetLocalMessage("NoPingPermission"));
    }
    return;
  }
  if (IsOnline) return;

  IsOnline = true;
  AddLog(GetLocalMessage("Connected"));
  PingTimer.SetEnabled(false);

  if (!ConfigIni->ReadBool("General", "CloseWhenDone", false)) {
    CheckFiles();
    return;
  }
  // Started by a scheduler, the program must end so that the next start can run; an error is
  // still shown in its box first and ends the cycle exactly as it would otherwise.
  Dispatch([this] { CheckFiles(); });
  Window().Close();
}
