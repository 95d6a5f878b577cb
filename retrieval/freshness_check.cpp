#include "shell/main_window.h"

void TfMain::CompareDateTime(const std::string& remotePath, const std::string& localPath) {
  if (!IsOnline) return;
  StatusText.SetText(GetLocalMessage("CheckUpdates"));

  // Compared as text: times that print alike (differing in milliseconds) count as equal, and
  // any difference, an older remote file included, counts as new.
  const std::string stored =
      DateTimeToText(ConfigIni->ReadDateTime(CurrentSection, "LastDownLoaded", 0), Forms());
  const std::string remote = DateTimeToText(IdFTP.QueryRemoteDate(remotePath), Forms());
  if (stored != remote) {
    DownloadFile(remotePath, localPath);
    return;
  }

  const std::string sectionName = ConfigIni->ReadString(CurrentSection, "SectionName", "");
  if (IdFTP.QueryRemoteDate(remotePath) != 0)
    AddLog(GetLocalMessage("NoUpdates") + " " + sectionName);
  else
    AddLog(GetLocalMessage("NoAccessToUpdates") + " " + sectionName);
}
