#include "shell/main_window.h"
#include "shell/message_keys.h"

void TfMain::CompareDateTime(const std::string& remotePath, const std::string& localPath) {
  if (!IsOnline) {
    // Never silently: a section left out must say so, with its name.
    AddLog(GetLocalMessage(msg::kSkippedOffline) + " " + CurrentSettings().SectionName());
    CurrentRecord().download = "failed";
    CurrentRecord().downloadReason = GetLocalMessage(msg::kReasonNotChecked);
    return;
  }
  StatusText.SetText(GetLocalMessage(msg::kCheckUpdates));

  // Compared as text: times that print alike (differing in milliseconds) count as equal, and
  // any difference, an older remote file included, counts as new.
  const std::string stored = DateTimeToText(CurrentSettings().LastDownLoaded(), Forms());
  const std::string remote = DateTimeToText(IdFTP.QueryRemoteDate(remotePath), Forms());
  CurrentRecord().serverDate = remote;
  if (stored != remote) {
    DownloadFile(remotePath, localPath);
    return;
  }

  const std::string sectionName = CurrentSettings().SectionName();
  if (IdFTP.QueryRemoteDate(remotePath) != 0) {
    AddLog(GetLocalMessage(msg::kNoUpdates) + " " + sectionName);
    CurrentRecord().download = "unchanged";
    CurrentRecord().downloadReason.clear();  // of a failed try before this one
    return;
  }
  // The server's answer to the date query says why: no such file, no permission...
  std::string reply = IdFTP.LastReplyText();
  while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r')) reply.pop_back();
  for (char& c : reply)
    if (c == '\r' || c == '\n') c = ' ';
  const std::string reason = "MDTM " + remotePath + ": " + reply;
  AddLog(GetLocalMessage(msg::kNoAccessToUpdates) + " " + sectionName + ": " + reason);
  CurrentRecord().download = "failed";
  CurrentRecord().downloadReason = MaskSecrets(reason, CurrentSecrets());
  runStatus.Note(RunResult::kTransferFailed);
}
