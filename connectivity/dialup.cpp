#include "shell/main_window.h"
#include "shell/message_keys.h"

void TfMain::ConnectTo(const std::string& entry, bool dial) {
  if (entry.empty()) return;
  AddLog(GetLocalMessage(msg::kConnection) + " " + entry);
  // Without the dialer nothing can be brought up or taken down; said once, at the dial.
  const std::string missing = Dialer().MissingProgram();
  if (!missing.empty()) {
    if (!dialerMissingLogged) AddLog(GetLocalMessage(msg::kNoDialer) + " " + missing);
    dialerMissingLogged = true;
    return;
  }
  // Started and left to run: whether the line came up is for the reachability probe to find.
  if (dial)
    Dialer().Dial(entry);
  else
    Dialer().HangUp(entry);
}
