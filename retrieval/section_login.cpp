#include <cstdlib>

#include "platform/ascii_case.h"
#include "shell/config_keys.h"
#include "shell/main_window.h"
#include "shell/message_keys.h"

namespace {

// "host:port" names a server on another port; anything else is a host name on the default
// port. A colon that is not followed by a valid port is left in the name, which then does not
// resolve.
void SplitHostPort(const std::string& remoteSystem, int defaultPort, std::string& host, int& port) {
  host = remoteSystem;
  port = defaultPort;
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

// The section's Security value, in any letter case; false for one that names no known way.
bool ParseSecurity(const std::string& value, FtpSecurity& security) {
  const std::string word = AsciiLower(value);
  if (word.empty() || word == "none")
    security = FtpSecurity::None;
  else if (word == "explicit")
    security = FtpSecurity::Explicit;
  else if (word == "implicit")
    security = FtpSecurity::Implicit;
  else
    return false;
  return true;
}

}  // namespace

bool TfMain::Authorize() {
  // Connections are never reused, even for the same server and user.
  IdFTP.QuitAndClose();
  StatusText.SetText(GetLocalMessage(msg::kCheckingFTPUserPassword));

  const auto fail = [this](const std::string& reason) {
    AddLog(GetLocalMessage(msg::kFTPAuthorizeError) + " " + reason);
    runStatus.Note(RunResult::kTransferFailed);
    IsOnline = false;
    return false;
  };
  const SectionSettings section = CurrentSettings();
  FtpSessionOptions options;
  options.passive = section.Passive();
  const std::string security = section.Security();
  // A way of securing the login that this program does not know must not become clear text.
  if (!ParseSecurity(security, options.security))
    return fail(std::string("Unknown ") + section_key::kSecurity + " value \"" + security +
                "\": use none, explicit or implicit.");
  options.serverCertificate = section.ServerCertificate();
  // A pinned certificate says TLS is wanted: without it the pin would protect nothing.
  if (!options.serverCertificate.empty() && options.security == FtpSecurity::None)
    return fail(std::string(section_key::kServerCertificate) + " is set, but " +
                section_key::kSecurity + " is neither explicit nor implicit.");

  std::string host;
  int port = kFtpPort;
  SplitHostPort(section.RemoteSystem(),
                options.security == FtpSecurity::Implicit ? kImplicitFtpsPort : kFtpPort, host,
                port);
  std::string failure;
  bool transient = false;
  try {
    // The credentials go to the server and nowhere else.
    IdFTP.ConnectAndLogin(host, port, section.SystemUser(), section.SystemPassword(), options);
  } catch (const std::exception& error) {
    // Judged by IsConnected below. The client's error texts hold neither user nor password.
    failure = error.what();
    // A section without a server (one that only loads) has nothing to try again.
    transient = !host.empty() && dynamic_cast<const FtpTransientError*>(&error) != nullptr;
  }
  if (IdFTP.IsConnected()) {
    // A login that succeeds shows that the network works, whatever an earlier section's
    // failure made of it: this section is checked and downloaded as usual.
    IsOnline = true;
    return true;
  }
  // Given up for a close request: nothing failed on the server's side, and the network is as
  // it was.
  if (Closing()) return false;

  // The server's own words where it said anything on this connection; otherwise why none came
  // (no such host, refused, silent), never a reply of an earlier server.
  const std::string reply = IdFTP.LastReplyText();
  const std::string reason = reply.empty() ? failure : reply;
  if (transient) retryReason = failure;
  return fail(reason);
}
