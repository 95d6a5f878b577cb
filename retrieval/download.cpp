#include <chrono>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>

#include "platform/download_sink.h"
#include "platform/files.h"
#include "selfupdate/signature_check.h"
#include "shell/config_keys.h"
#include "shell/main_window.h"
#include "shell/message_keys.h"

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

// The catalog texts of the status line, looked up once per transfer: a package arrives in
// thousands of blocks, and the catalog is a file.
struct ProgressTexts {
  std::string received;
  std::string allSize;
};

ProgressTexts LookUpProgressTexts(TfMain& main) {
  return {main.GetLocalMessage(msg::kFTPReceived), main.GetLocalMessage(msg::kFTPAllSize)};
}

void ShowProgress(TfMain& main, const ProgressTexts& texts, int64_t workCount) {
  const int previous = main.ProgressBar.Position();
  const int32_t received = ToKiB(workCount);
  main.ProgressBar.SetPosition(received);
  main.StatusText.SetText(texts.received + " " + std::to_string(received) + "Kb," + texts.allSize +
                          " " + std::to_string(main.ProgressBar.Max()) + "Kb");

  // The moment the bar fills is always shown, so the window ends on the final values.
  const int max = main.ProgressBar.Max();
  const bool reachedEnd = max > 0 && previous < max && received >= max;
  const int64_t now = SteadyMs();
  if (reachedEnd || now - main.lastRepaintTick >= kRepaintIntervalMs) {
    main.lastRepaintTick = now;
    main.Window().ProcessMessages();
  }
}

// While it lives, the client reports progress to the window or, for a transfer that is not the
// package itself, to nobody; completion is never reported by the client: DownloadFile marks
// the section itself once the package is in place.
class TransferHandlers {
 public:
  TransferHandlers(TfMain& main, bool showProgress) : main_(main) {
    if (showProgress) {
      main_.IdFTP.SetOnWork([main = &main_, texts = LookUpProgressTexts(main_)](int64_t count) {
        ShowProgress(*main, texts, count);
      });
    } else {
      main_.IdFTP.SetOnWork(nullptr);
    }
    main_.IdFTP.SetOnAfterGet(nullptr);
  }
  ~TransferHandlers() {
    main_.IdFTP.SetOnWork([main = &main_](int64_t workCount) { main->IdFTPWork(workCount); });
    main_.IdFTP.SetOnAfterGet([main = &main_] { main->IdFTPAfterGet(); });
  }
  TransferHandlers(const TransferHandlers&) = delete;
  TransferHandlers& operator=(const TransferHandlers&) = delete;

 private:
  TfMain& main_;
};

void Install(const std::string& partial, const std::string& target,
             std::unique_ptr<IReplacedFile>* replaced = nullptr) {
  if (!InstallDownload(partial, target, replaced))
    throw std::runtime_error("Cannot replace \"" + target + "\".");
}

// Receives the package, and for a new executable the publisher's signature beside it over the
// same connection, into files of their own; only when everything has arrived does any of it
// replace what is on disk. A missing signature is thus one failed download that leaves the
// previous executable and its signature as they were.
void Receive(TfMain& main, const std::string& remotePath, const std::string& localPath,
             int64_t size, bool withSignature) {
  const std::string partial = PartialDownloadPath(localPath);
  const std::string signature = SignaturePath(localPath);
  const std::string partialSignature = PartialDownloadPath(signature);
  try {
    {
      TransferHandlers shown(main, true);
      main.IdFTP.RetrieveFile(remotePath, partial, size);
    }
    if (withSignature) {
      // Its length is checked by the verification itself; asking for it would cost a command.
      TransferHandlers quiet(main, false);
      main.IdFTP.RetrieveFile(SignaturePath(remotePath), partialSignature, -1);
      Install(partialSignature, signature);
    }
    std::unique_ptr<IReplacedFile> replaced;
    Install(partial, localPath, &replaced);
    try {
      if (replaced) main.replacedPackages.push_back(std::move(replaced));
    } catch (const std::bad_alloc&) {
      // No room to hold it: it is let go at once, and only its release is earlier.
    }
  } catch (...) {
    RemoveFile(partial);
    if (withSignature) RemoveFile(partialSignature);
    throw;
  }
}

}  // namespace

void TfMain::DownloadFile(const std::string& remotePath, const std::string& localPath) {
  if (!IsOnline) return;
  ProgressBar.SetPosition(0);
  ProgressBar.SetMin(0);
  const int64_t size = IdFTP.QueryRemoteSize(remotePath);  // -1: unknown
  ProgressBar.SetMax(ToKiB(size));                         // -1 gives 0

  AddLog(DateTimeToText(IdFTP.QueryRemoteDate(remotePath), Forms()) + " " +
         GetLocalMessage(msg::kDownloading) + " " + CurrentSettings().SectionName() + "  " +
         localPath);

  const auto failed = [this] {
    const std::string error = GetLocalMessage(msg::kErrorDownloading);
    AddLog(error);
    StatusText.SetText(error);
    ProgressBar.SetPosition(0);
    runStatus.Note(RunResult::kTransferFailed);
  };
  // Nothing failed to download: the package is in place, the configuration refused the note of
  // it. "Download failed" would send the operator looking in the wrong place.
  const auto notRecorded = [this] {
    const std::string text =
        GetLocalMessage(msg::kDownloadNotRecorded) + " " + CurrentSettings().SectionName();
    AddLog(text);
    StatusText.SetText(text);
    runStatus.Note(RunResult::kTransferFailed);
  };

  // The previous package stays until the new one is complete: it may still wait to be loaded.
  lastRepaintTick = 0;  // the first block of every transfer is shown at once
  try {
    Receive(*this, remotePath, localPath, size, CurrentSection == kAutoUpdateSection);
  } catch (...) {
    failed();
    return;
  }
  // LastDownLoaded only after NeedLoad: a run that recorded the date but not the need to load
  // would never load this package.
  try {
    IdFTPAfterGet();
  } catch (const std::exception&) {
    notRecorded();
    return;
  }
  TDateTime remoteDate = 0;
  try {
    remoteDate = IdFTP.QueryRemoteDate(remotePath);
  } catch (...) {
    failed();
    return;
  }
  try {
    CurrentSettings().SetLastDownLoaded(remoteDate);
  } catch (const std::exception&) {
    notRecorded();
  }
}

void TfMain::IdFTPWork(int64_t workCount) {
  ShowProgress(*this, LookUpProgressTexts(*this), workCount);
}

void TfMain::IdFTPAfterGet() { CurrentSettings().SetNeedLoad(true); }
