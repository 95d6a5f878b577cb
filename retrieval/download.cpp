#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>

#include "platform/close_request.h"
#include "platform/download_sink.h"
#include "platform/files.h"
#include "retrieval/partial_download.h"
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

// The rate and the time left are shown once the transfer has run this long: before, they
// would swing with every block.
constexpr int64_t kRateAfterMs = 1000;

// The catalog texts of the status line, looked up once per transfer: a package arrives in
// thousands of blocks, and the catalog is a file.
struct ProgressTexts {
  std::string received;
  std::string allSize;
  std::string rate;
  std::string timeLeft;
};

ProgressTexts LookUpProgressTexts(TfMain& main) {
  return {main.GetLocalMessage(msg::kFTPReceived), main.GetLocalMessage(msg::kFTPAllSize),
          main.GetLocalMessage(msg::kFTPRate), main.GetLocalMessage(msg::kFTPTimeLeft)};
}

// A transfer as its status line shows it: the texts, where its rate is counted from (its first
// report) and its latest count.
struct TransferProgress {
  ProgressTexts texts;
  int64_t ms = -1;
  int64_t bytes = 0;
  int64_t latest = -1;  // -1: no report yet
};

std::string ReceivedText(TfMain& main, const ProgressTexts& texts, int32_t received) {
  return texts.received + " " + std::to_string(received) + "Kb," + texts.allSize + " " +
         std::to_string(main.ProgressBar.Max()) + "Kb";
}

// "12.5" below 10 KiB/s, whole numbers above.
std::string RateText(double kibPerSecond) {
  if (kibPerSecond >= 10) return std::to_string(std::llround(kibPerSecond));
  const int64_t tenths = std::llround(kibPerSecond * 10);
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

// "m:ss", or "h:mm:ss" from an hour on.
std::string DurationText(int64_t seconds) {
  const auto twoDigits = [](int64_t value) {
    return (value < 10 ? "0" : "") + std::to_string(value);
  };
  const int64_t hours = seconds / 3600;
  const int64_t minutes = seconds / 60 % 60;
  const std::string rest = twoDigits(seconds % 60);
  if (hours > 0) return std::to_string(hours) + ":" + twoDigits(minutes) + ":" + rest;
  return std::to_string(minutes) + ":" + rest;
}

void ShowProgress(TfMain& main, TransferProgress& start, int64_t workCount) {
  const ProgressTexts& texts = start.texts;
  main.CurrentRecord().received = workCount;
  const int previous = main.ProgressBar.Position();
  const int32_t received = ToKiB(workCount);
  main.ProgressBar.SetPosition(received);
  const int64_t now = SteadyMs();
  if (start.ms < 0) {
    start.ms = now;
    start.bytes = workCount;
  }
  start.latest = workCount;
  std::string text = ReceivedText(main, texts, received);
  const int64_t elapsed = now - start.ms;
  const int max = main.ProgressBar.Max();
  if (elapsed >= kRateAfterMs && workCount > start.bytes) {
    const double bytesPerMs =
        static_cast<double>(workCount - start.bytes) / static_cast<double>(elapsed);
    text += "  " + RateText(bytesPerMs * 1000 / 1024) + " " + texts.rate;
    const int64_t left = static_cast<int64_t>(max) * 1024 - workCount;
    if (max > 0 && left > 0)
      text += ", " + texts.timeLeft + " " +
              DurationText(std::llround(static_cast<double>(left) / bytesPerMs / 1000));
  }
  main.StatusText.SetText(text);

  // The moment the bar fills is always shown, so the window ends on the final values.
  const bool reachedEnd = max > 0 && previous < max && received >= max;
  if (reachedEnd || now - main.lastRepaintTick >= kRepaintIntervalMs) {
    main.lastRepaintTick = now;
    main.Window().ProcessMessages();
    // A close request ends the transfer: the partial file stays for the next run to go on from.
    if (main.Window().Terminated()) throw ClosedError();
  }
}

// While it lives, the client reports progress to the window or, for a transfer that is not the
// package itself, to nobody; completion is never reported by the client: DownloadFile marks
// the section itself once the package is in place.
class TransferHandlers {
 public:
  // progress, when given, is where the transfer's reports are counted.
  TransferHandlers(TfMain& main, TransferProgress* progress) : main_(main) {
    if (progress) {
      progress->texts = LookUpProgressTexts(main_);
      main_.IdFTP.SetOnWork(
          [main = &main_, progress](int64_t count) { ShowProgress(*main, *progress, count); });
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

// The package as the server gave it before the transfer.
struct RemoteFile {
  std::string path;
  int64_t size;  // -1: unknown
  TDateTime date;
};

// The server's date changed while the package was received: what arrived may be neither the
// old nor the new package.
class ChangedDuringTransfer : public std::runtime_error {
 public:
  ChangedDuringTransfer() : std::runtime_error("The package changed during the transfer.") {}
};

// A failure after which the partial file is worth keeping: the network broke the transfer, or
// the program is closing.
bool WorthResuming(const std::exception& error) {
  return dynamic_cast<const FtpTransientError*>(&error) != nullptr ||
         dynamic_cast<const ClosedError*>(&error) != nullptr;
}

// Receives the package, and for a new executable the publisher's signature beside it over the
// same connection, into files of their own; only when everything has arrived, and the server
// still gives the date it gave before, does any of it replace what is on disk. A missing
// signature is thus one failed download that leaves the previous executable and its
// signature as they were. A transfer that the network broke keeps what it received for the
// next attempt; the date is what keeps a later version from being joined to it.
void Receive(TfMain& main, const RemoteFile& remote, const std::string& localPath,
             bool withSignature, TransferProgress& progress) {
  const std::string partial = PartialDownloadPath(localPath);
  const std::string signature = SignaturePath(localPath);
  const std::string partialSignature = PartialDownloadPath(signature);
  const std::string sectionName = main.CurrentSettings().SectionName();
  try {
    {
      const int64_t held = HeldPartialDownload(localPath, remote.date, remote.size);
      if (held > 0)
        main.AddLog(main.GetLocalMessage(msg::kResumingAt) + " " + sectionName + ", " +
                    std::to_string(held));
      TransferHandlers shown(main, &progress);
      if (main.IdFTP.RetrieveFile(remote.path, partial, remote.size, held) != held)
        main.AddLog(main.GetLocalMessage(msg::kResumeRefused) + " " + sectionName);
    }
    if (withSignature) {
      // Its length is checked by the verification itself; asking for it would cost a command.
      TransferHandlers quiet(main, nullptr);
      main.IdFTP.RetrieveFile(SignaturePath(remote.path), partialSignature, -1, 0);
    }
    if (main.IdFTP.QueryRemoteDate(remote.path) != remote.date) {
      main.AddLog(main.GetLocalMessage(msg::kPackageChanged) + " " + sectionName);
      throw ChangedDuringTransfer();
    }
    if (withSignature) InstallDownload(partialSignature, signature);
    std::unique_ptr<IReplacedFile> replaced;
    InstallDownload(partial, localPath, &replaced);
    RemoveFile(PartialRecordPath(localPath));
    try {
      if (replaced) main.replacedPackages.push_back(std::move(replaced));
    } catch (const std::bad_alloc&) {
      // No room to hold it: it is let go at once, and only its release is earlier.
    }
  } catch (const std::exception& error) {
    if (WorthResuming(error)) {
      KeepPartialDownload(localPath, remote.date, remote.size);
      if (dynamic_cast<const ClosedError*>(&error) == nullptr)
        main.retryReason = main.FailureReason(error);
    } else {
      DropPartialDownload(localPath);
    }
    if (withSignature) RemoveFile(partialSignature);
    throw;
  } catch (...) {
    DropPartialDownload(localPath);
    if (withSignature) RemoveFile(partialSignature);
    throw;
  }
}

}  // namespace

void TfMain::DownloadFailed(const std::exception& error) {
  const std::string reason = FailureReason(error);
  LogSectionFailure(msg::kErrorDownloading, reason);
  CurrentRecord().download = "failed";
  CurrentRecord().downloadReason = MaskSecrets(reason, CurrentSecrets());
  StatusText.SetText(GetLocalMessage(msg::kErrorDownloading));
  ProgressBar.SetPosition(0);
  runStatus.Note(RunResult::kTransferFailed);
}

void TfMain::DownloadFile(const std::string& remotePath, const std::string& localPath) {
  if (!IsOnline) return;
  ProgressBar.SetPosition(0);
  ProgressBar.SetMin(0);
  const int64_t size = IdFTP.QueryRemoteSize(remotePath);  // -1: unknown
  CurrentRecord().size = size;
  ProgressBar.SetMax(ToKiB(size));  // -1 gives 0

  const TDateTime remoteDate = IdFTP.QueryRemoteDate(remotePath);
  AddLog(DateTimeToText(remoteDate, Forms()) + " " + GetLocalMessage(msg::kDownloading) + " " +
         CurrentSettings().SectionName() + "  " + localPath);

  // Nothing failed to download: the package is in place, the configuration refused the note of
  // it. "Download failed" would send the operator looking in the wrong place.
  const auto notRecorded = [this](const std::exception& error) {
    const std::string text =
        GetLocalMessage(msg::kDownloadNotRecorded) + " " + CurrentSettings().SectionName();
    AddLog(text + ": " + FailureReason(error));
    StatusText.SetText(text);
    CurrentRecord().download = "failed";
    CurrentRecord().downloadReason = MaskSecrets(FailureReason(error), CurrentSecrets());
    runStatus.Note(RunResult::kTransferFailed);
  };

  // The previous package stays until the new one is complete: it may still wait to be loaded.
  lastRepaintTick = 0;  // the first block of every transfer is shown at once
  CurrentRecord().received = 0;
  TransferProgress progress;
  try {
    IdFTP.SetRateLimit(int64_t{CurrentSettings().MaxRate()} * 1024);
    Receive(*this, {remotePath, size, remoteDate}, localPath, CurrentSection == kAutoUpdateSection,
            progress);
  } catch (const std::exception& error) {
    // Given up for a close request, not failed: the cycle ends, and the next run goes on from
    // what arrived.
    if (Closing()) {
      CurrentRecord().download = "failed";
      CurrentRecord().downloadReason = GetLocalMessage(msg::kReasonClosed);
      ProgressBar.SetPosition(0);
      throw ClosedError();
    }
    DownloadFailed(error);
    return;
  }
  // The figures of the finished transfer, without a rate or a time left that no longer run.
  if (progress.latest >= 0)
    StatusText.SetText(ReceivedText(*this, progress.texts, ToKiB(progress.latest)));
  // LastDownLoaded only after NeedLoad: a run that recorded the date but not the need to load
  // would never load this package. The date is the one the server gave before and after the
  // transfer alike.
  try {
    IdFTPAfterGet();
  } catch (const std::exception& error) {
    notRecorded(error);
    return;
  }
  CurrentRecord().download = "new";
  CurrentRecord().downloadReason.clear();  // of a failed try before this one
  try {
    CurrentSettings().SetLastDownLoaded(remoteDate);
  } catch (const std::exception& error) {
    notRecorded(error);
  }
}

void TfMain::IdFTPWork(int64_t workCount) {
  TransferProgress start;
  start.texts = LookUpProgressTexts(*this);
  ShowProgress(*this, start, workCount);
}

void TfMain::IdFTPAfterGet() { CurrentSettings().SetNeedLoad(true); }
