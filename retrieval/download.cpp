#include <chrono>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "platform/files.h"
#include "shell/main_window.h"

namespace {

// Repainting costs far more than counting: the bar and the text follow every block, the window
// is repainted at most this often.
constexpr int64_t kRepaintIntervalMs = 50;

int32_t ToKiB(int64_t bytes) {
  const int64_t kib = bytes / 1024;
  if (kib > std::numeric_limits<int32_t>::max() || kib < std::numeric_limits<int32_t>::min())
    throw std::runtime_error("Range check error");
  return static_cast<int32_t>(kib);
}

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The file a transfer is received into, beside the package it will replace.
std::string PartialPath(const std::string& localPath) { return localPath + ".part"; }

// While it lives, a completed transfer first moves the received file over the package and only
// then runs the window's completion handler, so NeedLoad never points at an old package.
class InstallOnAfterGet {
 public:
  InstallOnAfterGet(TfMain& main, const std::string& partial, const std::string& target)
      : main_(main) {
    main_.IdFTP.SetOnAfterGet([this, partial, target] {
      if (!ReplaceFile(partial, target))
        throw std::runtime_error("Cannot replace \"" + target + "\".");
      main_.IdFTPAfterGet();
    });
  }
  ~InstallOnAfterGet() {
    main_.IdFTP.SetOnAfterGet([main = &main_] { main->IdFTPAfterGet(); });
  }
  InstallOnAfterGet(const InstallOnAfterGet&) = delete;
  InstallOnAfterGet& operator=(const InstallOnAfterGet&) = delete;

 private:
  TfMain& main_;
};

// While it lives, transfers report nothing to the window: the bar and the status line keep
// showing the package.
class QuietTransfer {
 public:
  explicit QuietTransfer(TfMain& main) : main_(main) {
    main_.IdFTP.SetOnWork(nullptr);
    main_.IdFTP.SetOnAfterGet(nullptr);
  }
  ~QuietTransfer() {
    main_.IdFTP.SetOnWork([main = &main_](int64_t workCount) { main->IdFTPWork(workCount); });
    main_.IdFTP.SetOnAfterGet([main = &main_] { main->IdFTPAfterGet(); });
  }
  QuietTransfer(const QuietTransfer&) = delete;
  QuietTransfer& operator=(const QuietTransfer&) = delete;

 private:
  TfMain& main_;
};

// A new executable is installed only with the publisher's signature beside it: it comes from
// the server next to the file, over the same connection. A signature of an earlier release
// never stays beside a new file.
void FetchSignature(TfMain& main, const std::string& remotePath, const std::string& localPath) {
  const std::string signature = localPath + ".sig";
  const std::string partial = PartialPath(signature);
  try {
    QuietTransfer quiet(main);
    main.IdFTP.RetrieveFile(remotePath + ".sig", partial);
    if (!ReplaceFile(partial, signature))
      throw std::runtime_error("Cannot replace \"" + signature + "\".");
  } catch (...) {
    RemoveFile(partial);
    RemoveFile(signature);
    throw;
  }
}

}  // namespace

void TfMain::DownloadFile(const std::string& remotePath, const std::string& localPath) {
  if (!IsOnline) return;
  ProgressBar.SetPosition(0);
  ProgressBar.SetMin(0);
  ProgressBar.SetMax(ToKiB(IdFTP.QueryRemoteSize(remotePath)));  // -1 (unknown) gives 0

  AddLog(DateTimeToText(IdFTP.QueryRemoteDate(remotePath), Forms()) + " " +
         GetLocalMessage("Downloading") + " " +
         ConfigIni->ReadString(CurrentSection, "SectionName", "") + "  " + localPath);

  // The previous package stays until the new one is complete: it may still wait to be loaded.
  const std::string partial = PartialPath(localPath);
  lastRepaintTick = 0;  // the first block of every transfer is shown at once
  try {
    {
      InstallOnAfterGet install(*this, partial, localPath);
      IdFTP.RetrieveFile(remotePath, partial);
    }
    if (CurrentSection == "AutoUpdate") FetchSignature(*this, remotePath, localPath);
    ConfigIni->WriteDateTime(CurrentSection, "LastDownLoaded", IdFTP.QueryRemoteDate(remotePath));
  } catch (...) {
    RemoveFile(partial);
    const std::string error = GetLocalMessage("ErrorDownloading");
    AddLog(error);
    StatusText.SetText(error);
    ProgressBar.SetPosition(0);
  }
}

void TfMain::IdFTPWork(int64_t workCount) {
  const int previous = ProgressBar.Position();
  const int32_t received = ToKiB(workCount);
  ProgressBar.SetPosition(received);
  StatusText.SetText(GetLocalMessage("FTPReceived") + " " + std::to_string(received) + "Kb," +
                     GetLocalMessage("FTPAllSize") + " " + std::to_string(ProgressBar.Max()) +
                     "Kb");

  // The moment the bar fills is always shown, so the window ends on the final values.
  const int max = ProgressBar.Max();
  const bool reachedEnd = max > 0 && previous < max && received >= max;
  const int64_t now = SteadyMs();
  if (reachedEnd || now - lastRepaintTick >= kRepaintIntervalMs) {
    lastRepaintTick = now;
    Window().ProcessMessages();
  }
}

void TfMain::IdFTPAfterGet() { ConfigIni->WriteBool(CurrentSection, "NeedLoad", true); }
