#include "platform/download_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

#include "platform/failure.h"
#include "platform/posix/unique_fd.h"

namespace {

// The written data are handed to the disk in steps of this size as they arrive, so that the
// disk writes while the data come in instead of after the transfer. The step this far behind
// the newest is waited for: the disk gets a deep enough queue to write at its full speed, and
// the dirty pages a package holds in memory stay bounded whatever its size.
constexpr off_t kWriteBehindStep = 8 << 20;
constexpr off_t kWriteBehindLag = 8 * kWriteBehindStep;

PlatformFailure WriteError(const std::string& what) { return LocalFileFailure(what, errno); }

class PosixDownloadSink : public IDownloadSink {
 public:
  // start: the bytes the file already holds, which are on the disk already.
  PosixDownloadSink(UniqueFd fd, off_t start)
      : fd_(std::move(fd)), start_(start), written_(start), handedOn_(start) {}

  void Write(const char* data, size_t size) override {
    while (size > 0) {
      const ssize_t n = ::write(fd_.get(), data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw WriteError("Cannot write to the local file");
      data += n;
      size -= static_cast<size_t>(n);
      written_ += n;
    }
    while (written_ - handedOn_ >= kWriteBehindStep) {
      // Errors here are only advice lost: Finish's fdatasync reports a failed write.
      ::sync_file_range(fd_.get(), handedOn_, kWriteBehindStep, SYNC_FILE_RANGE_WRITE);
      handedOn_ += kWriteBehindStep;
      if (handedOn_ - start_ >= kWriteBehindLag) {
        ::sync_file_range(
            fd_.get(), handedOn_ - kWriteBehindLag, kWriteBehindStep,
            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
      }
    }
  }

  void Finish() override {
    int synced = ::fdatasync(fd_.get());
    while (synced != 0 && errno == EINTR) synced = ::fdatasync(fd_.get());
    const int error = synced != 0 ? errno : 0;
    // Closed whatever the sync said, and only once: a second Finish finds no file.
    if (!fd_.close() && error == 0) throw WriteError("Cannot write to the local file");
    if (error != 0) {
      errno = error;
      throw WriteError("Cannot write the local file to the disk");
    }
  }

 private:
  UniqueFd fd_;
  off_t start_;
  off_t written_;
  off_t handedOn_;  // bytes from the start already handed to the disk
};

// The file is let go on a thread of its own. Its cached pages go at once, on another thread:
// that costs no write.
class HeldFile : public IReplacedFile {
 public:
  explicit HeldFile(UniqueFd fd) : fd_(std::move(fd)) {
    // The pages of a large file take a while to go: not in the caller's time.
    const int copy = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return;
    UniqueFd own(copy);
    try {
      std::thread([pages = std::move(own)]() mutable {
        ::posix_fadvise(pages.get(), 0, 0, POSIX_FADV_DONTNEED);
      }).detach();
    } catch (const std::exception&) {
      // No thread: the pages go with the file.
    }
  }
  ~HeldFile() override {
    try {
      std::thread([held = std::move(fd_)]() mutable { held.reset(); }).detach();
    } catch (const std::exception&) {
      // No thread to be had: whichever of the thread's state or this object still holds the
      // descriptor lets go of it here.
    }
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

 private:
  UniqueFd fd_;
};

// The folder that holds path, as the name to open it by.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

std::unique_ptr<IDownloadSink> CreateDownloadSink(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) throw LocalFileFailure("Cannot create file \"" + path + "\"", errno);
  return std::make_unique<PosixDownloadSink>(std::move(fd), 0);
}

std::unique_ptr<IDownloadSink> ResumeDownloadSink(const std::string& path, int64_t keepBytes) {
  const auto keep = static_cast<off_t>(keepBytes);
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  struct stat state {};
  if (!fd || ::fstat(fd.get(), &state) != 0 || !S_ISREG(state.st_mode) || keep < 0 ||
      state.st_size < keep)
    throw std::runtime_error("Cannot go on with file \"" + path + "\".");
  // Bytes beyond keep were written after the record of what is held: never confirmed.
  if ((state.st_size > keep && ::ftruncate(fd.get(), keep) != 0) ||
      ::lseek(fd.get(), keep, SEEK_SET) != keep)
    throw WriteError("Cannot go on with file \"" + path + "\"");
  return std::make_unique<PosixDownloadSink>(std::move(fd), keep);
}

void InstallDownload(const std::string& source, const std::string& target,
                     std::unique_ptr<IReplacedFile>* replaced) {
  // The replaced package's pages and blocks are let go with its last reference, which for a
  // package of a gigabyte takes half a second of the system's time: held open across the move,
  // it is let go later, on a thread of its own.
  UniqueFd previous(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
  if (::rename(source.c_str(), target.c_str()) != 0)
    throw LocalFileFailure("Cannot replace \"" + target + "\"", errno);
  if (previous) {
    auto held = std::make_unique<HeldFile>(std::move(previous));
    if (replaced != nullptr) *replaced = std::move(held);
  }
  // The new name lives in the folder: until the folder is on the disk, a crash can bring back
  // the old package under a configuration that already records the new one.
  const std::string folderName = FolderOf(target);
  const UniqueFd folder(::open(folderName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder || ::fsync(folder.get()) != 0)
    throw LocalFileFailure("Cannot write the folder \"" + folderName + "\" to the disk", errno);
}
