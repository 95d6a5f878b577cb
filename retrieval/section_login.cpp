#include <cstdlib>

#include "shell/main_window.h"
#include "shell/message_keys.h"

namespace {

constexpr int kDefaultFtpPort = 21;

// "host:port" names a server on another port; anything else is a host name on port 21. A colon
// that is not followed by a valid port is left in the name, which then does not resolve.
void SplitHostPort(const std::string& remoteSystem, std::string& host, int& port) {
  host = remoteSystem;
  port = kDefaultFtpPort;
  const auto colon = remoteSystem.rfind(':');
  if (colon == std::string::npos || colon + 1 == remoteSystem.size() ||
      remoteSystem.size() - colon - 1 > 5)
    return;
  int value = 0;
  for (size_t i = colon + 1; i < remoteSystem.size(); ++i) {
    const char c = remoteSystem[i];
    if (c < '0' || c > '9') return;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 65535) return;
  host = remoteSystem.substr(0, colon);
  port = value;
}

}  // namespace

bool TfMain::Authorize() {
  // Connections are never reused, even for the same server and user.
  IdFTP.QuitAndClose();
  StatusText.SetText(GetLocalMessage(msg::kCheckingFTPUserPassword));

  std::string host;
  int port = kDefaultFtpPort;
  SplitHostPort(CurrentSettings().RemoteSystem(), host, port);
  std::string failure;
  try {
    // The credentials go to the server and nowhere else.
    IdFTP.ConnectAndLogin(host, port, CurrentSettings().SystemUser(),
                          CurrentSettings().SystemPassword());
  } catch (const std::exception& error) {
    // Judged by IsConnected below. The client's error texts hold neither user nor password.
    failure = error.what();
  }
  if (IdFTP.IsConnected()) return true;

  // The server's own words where it said anything on this connection; otherwise why none came
  // (no such host, refused, silent), never a reply of an earlier server.
  const std::string reply = IdFTP.LastReplyText();
  AddLog(GetLocalMessage(msg::kFTPAuthorizeError) + " " + (reply.empty() ? failure : reply));
  IsOnline = false;
  return false;
}
