#include "shell/main_window.h"
#include "shell/message_keys.h"

void TfMain::CompareDateTime(const std::string& remotePath, const std::string& localPath) {
  if (!IsOnline) return;
  StatusText.SetText(GetLocalMessage(msg::kCheckUpdates));

  // Compared as text: times that print alike (differing in milliseconds) count as equal, and
  // any difference, an older remote file included, counts as new.
  const std::string stored = DateTimeToText(CurrentSettings().LastDownLoaded(), Forms());
  const std::string remote = DateTimeToText(IdFTP.QueryRemoteDate(remotePath), Forms());
  if (stored != remote) {
    DownloadFile(remotePath, localPath);
    return;
  }

  const std::string sectionName = CurrentSettings().SectionName();
  if (IdFTP.QueryRemoteDate(remotePath) != 0)
    AddLog(GetLocalMessage(msg::kNoUpdates) + " " + sectionName);
  else {
    AddLog(GetLocalMessage(msg::kNoAccessToUpdates) + " " + sectionName);
    runStatus.Note(RunResult::kTransferFailed);
  }
}
