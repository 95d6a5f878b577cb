#include <cstdlib>

#include "platform/ascii_case.h"
#include "retrieval/remote_system.h"
#include "shell/config_keys.h"
#include "shell/main_window.h"
#include "shell/message_keys.h"

namespace {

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
  if (IdFTP.IsConnected()) return true;

  // The server's own words where it said anything on this connection; otherwise why none came
  // (no such host, refused, silent), never a reply of an earlier server.
  const std::string reply = IdFTP.LastReplyText();
  const std::string reason = reply.empty() ? failure : reply;
  if (transient) retryReason = failure;
  return fail(reason);
}
