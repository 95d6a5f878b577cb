#include <algorithm>
#include <string>

#include "retrieval/ftp_login.h"
#include "shell/config_keys.h"
#include "shell/main_window.h"
#include "shell/message_keys.h"

namespace {

// The name the report is stored under until it is whole; beside the final one, so the rename
// stays on the server's one file system.
std::string UploadName(const std::string& remoteFile) { return remoteFile + ".uploading"; }

}  // namespace

void TfMain::UploadRunReport() {
  if (!ConfigIni) return;
  if (std::find(Sections.begin(), Sections.end(), kReportSection) == Sections.end()) return;
  // After a close request nothing new begins, the upload included.
  if (Closing()) return;

  // The record as the cycle left it: its exit status is the run's so far, before this upload.
  const std::string report = RunRecordJson(FinishedRunRecord()) + "\n";
  const std::string kept = CurrentSection;
  CurrentSection = kReportSection;  // the failure line names it, and its password is masked
  const auto fail = [this](const std::string& reason) {
    LogSectionFailure(msg::kReportNotUploaded, reason);
    runStatus.Note(RunResult::kReportUploadFailed);
  };
  const std::string remoteFile = CurrentSettings().RemoteFile();
  FtpLogin login;
  std::string problem;
  if (remoteFile.empty()) {
    fail(std::string(section_key::kRemoteFile) + " is empty.");
  } else if (!ReadFtpLogin(CurrentSettings(), login, problem)) {
    fail(problem);
  } else {
    try {
      IdFTP.QuitAndClose();
      IdFTP.ConnectAndLogin(login.host, login.port, login.user, login.password, login.options);
      // Stored whole under a name of its own, then renamed in one step: the head office
      // reads the previous report or this one, never a part.
      IdFTP.StoreFile(UploadName(remoteFile), report);
      IdFTP.RenameRemoteFile(UploadName(remoteFile), remoteFile);
      IdFTP.QuitAndClose();
      AddLog(GetLocalMessage(msg::kReportUploaded) + " " + remoteFile);
    } catch (const std::exception& error) {
      // A close request that cut the upload short is the close's to report (exit 9), not a
      // failure of the upload; the line still says the report did not get there.
      if (Closing())
        LogSectionFailure(msg::kReportNotUploaded, GetLocalMessage(msg::kReasonClosed));
      else
        fail(FailureReason(error));
      IdFTP.QuitAndClose();
    }
  }
  CurrentSection = kept;
}
