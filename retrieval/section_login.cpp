#include "retrieval/ftp_login.h"
#include "shell/main_window.h"
#include "shell/message_keys.h"

bool TfMain::Authorize() {
  // Connections are never reused, even for the same server and user.
  IdFTP.QuitAndClose();
  StatusText.SetText(GetLocalMessage(msg::kCheckingFTPUserPassword));

  const auto fail = [this](const std::string& reason) {
    LogSectionFailure(msg::kFTPAuthorizeError, reason);
    CurrentRecord().download = "failed";
    CurrentRecord().downloadReason = MaskSecrets(reason, CurrentSecrets());
    runStatus.Note(RunResult::kTransferFailed);
    IsOnline = false;
    return false;
  };
  FtpLogin login;
  std::string problem;
  if (!ReadFtpLogin(CurrentSettings(), login, problem)) return fail(problem);

  try {
    // The credentials go to the server and nowhere else.
    IdFTP.ConnectAndLogin(login.host, login.port, login.user, login.password, login.options);
  } catch (const std::exception& error) {
    // Given up for a close request: nothing failed on the server's side, nothing is tried
    // again, and the network is as it was.
    if (Closing()) {
      CurrentRecord().download = "failed";
      CurrentRecord().downloadReason = GetLocalMessage(msg::kReasonClosed);
      return false;
    }
    // The error says what failed on this connection: the server's refusal with its reply, or
    // why no reply came (no such host, refused, silent, TLS), never a reply of an earlier one.
    // A section without a server (one that only loads) has nothing to try again.
    if (!login.host.empty() && dynamic_cast<const FtpTransientError*>(&error) != nullptr)
      retryReason = FailureReason(error);
    return fail(FailureReason(error));
  }
  if (IdFTP.IsConnected()) {
    // A login that succeeds shows that the network works, whatever an earlier section's
    // failure made of it: this section is checked and downloaded as usual.
    IsOnline = true;
    return true;
  }
  if (Closing()) return false;
  return fail(IdFTP.LastReplyText());
}
