#include "platform/download_sink.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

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

// Hands a file's new bytes to the disk as they are written, and lets the page cache drop them
// once they are there. A package is read once, later, by 1C, so keeping it cached only takes
// memory; and pages the cache gives back are the ones it takes for the next bytes, which costs
// far less than taking new ones (on a virtual machine each never-used page is one more fault of
// the host). The cache thus holds a window of the file, never the whole package.
class WriteBehind {
 public:
  // start: the bytes the file already holds, which are on the disk already.
  explicit WriteBehind(off_t start) : start_(start), handedOn_(start), dropped_(start) {}

  // written: where the file's data now end. Errors here are only advice lost: the sync at the
  // end reports a failed write.
  void Advance(int fd, off_t written) {
    while (written - handedOn_ >= kWriteBehindStep) {
      ::sync_file_range(fd, handedOn_, kWriteBehindStep, SYNC_FILE_RANGE_WRITE);
      handedOn_ += kWriteBehindStep;
      if (handedOn_ - start_ < kWriteBehindLag) continue;
      const off_t behind = handedOn_ - kWriteBehindLag;
      ::sync_file_range(
          fd, behind, kWriteBehindStep,
          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
      // Only pages written back are dropped: the advice never loses a byte, dirty pages stay.
      ::posix_fadvise(fd, dropped_, behind + kWriteBehindStep - dropped_, POSIX_FADV_DONTNEED);
      dropped_ = behind + kWriteBehindStep;
    }
  }

 private:
  off_t start_;
  off_t handedOn_;  // bytes from the start already handed to the disk
  off_t dropped_;   // bytes from the start the cache was told to let go
};

// Gives back the room reserved past what arrived, which a transfer that broke off leaves:
// cutting a file to the size it has lets go of every block past its end, and touches no byte
// that arrived.
void GiveBackRoom(int fd, off_t reserved) {
  struct stat state {};
  if (::fstat(fd, &state) == 0 && reserved > state.st_size) ::ftruncate(fd, state.st_size);
}

// Whether fd's file system keeps its files in memory: there, taking room takes the memory
// itself, page by page and at once (seconds for a few GiB, and held by a run that is killed),
// for no layout to gain.
bool InMemory(int fd) {
  struct statfs system {};
  return ::fstatfs(fd, &system) == 0 && static_cast<uint64_t>(system.f_type) == TMPFS_MAGIC;
}

// The room a whole package needs is taken before its first byte, past the file's end so that
// its size still tells what arrived: a disk without that room says so at once instead of after
// a transfer that could never be kept, and the file system lays the blocks out in one go
// rather than as each write comes (a tenth of the writing's time for a large package).
// Returns where the reservation ends (the start when nothing was reserved).
off_t Reserve(int fd, off_t start, int64_t expectedSize) {
  if (expectedSize <= static_cast<int64_t>(start)) return start;
  const auto end = static_cast<off_t>(expectedSize);
  const auto noRoom = [&] {
    return WriteError("Cannot take room for the file's " + std::to_string(expectedSize) + " bytes");
  };
  // The file system takes the room as it finds it and fails only once the disk is full: asked
  // for more than there is (a server's wrong size), it would fill the disk for every other
  // writer, 1C among them, until the refusal. More than the disk has free is refused unasked.
  struct statvfs disk {};
  if (::fstatvfs(fd, &disk) == 0 && disk.f_frsize > 0 &&
      static_cast<uint64_t>(end - start) / disk.f_frsize > disk.f_bavail) {
    errno = ENOSPC;
    throw noRoom();
  }
  if (InMemory(fd)) return start;
  if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, start, end - start) == 0) return end;
  const int error = errno;
  // A refusal may still have taken part of the room: a disk left full would fail every other
  // writer too.
  GiveBackRoom(fd, end);
  errno = error;
  if (error == ENOSPC || error == EDQUOT || error == EFBIG) throw noRoom();
  // A file system that cannot reserve (or a size it does not take) only writes more slowly.
  return start;
}

// Waits until what fd holds is on the disk, lets the page cache drop the last pages written,
// and gives back the room not used. Returns 0 or the system's error.
int SyncData(int fd, off_t reserved) {
  int synced = ::fdatasync(fd);
  while (synced != 0 && errno == EINTR) synced = ::fdatasync(fd);
  const int error = synced != 0 ? errno : 0;
  if (error == 0) ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  GiveBackRoom(fd, reserved);
  return error;
}

// Written on the caller's thread, where no thread of the sink's own can be had.
class PosixDownloadSink : public IDownloadSink {
 public:
  PosixDownloadSink(UniqueFd fd, off_t start, off_t reserved)
      : fd_(std::move(fd)), written_(start), reserved_(reserved), behind_(start) {}
  ~PosixDownloadSink() override {
    if (fd_) GiveBackRoom(fd_.get(), reserved_);
  }
  PosixDownloadSink(const PosixDownloadSink&) = delete;
  PosixDownloadSink& operator=(const PosixDownloadSink&) = delete;

  void Write(const char* data, size_t size) override {
    while (size > 0) {
      const ssize_t n = ::write(fd_.get(), data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw WriteError("Cannot write to the local file");
      data += n;
      size -= static_cast<size_t>(n);
      written_ += n;
    }
    behind_.Advance(fd_.get(), written_);
  }

  void Finish() override {
    const int error = SyncData(fd_.get(), reserved_);
    // Closed whatever the sync said, and only once: a second Finish finds no file.
    if (!fd_.close() && error == 0) throw WriteError("Cannot write to the local file");
    if (error != 0) {
      errno = error;
      throw WriteError("Cannot write the local file to the disk");
    }
  }

 private:
  UniqueFd fd_;
  off_t written_;
  off_t reserved_;  // where the room taken for the file ends
  WriteBehind behind_;
};

// A thread of the sink's own writes one block while the next ones fill, so a transfer neither
// copies into the page cache nor waits for the disk's write-behind in its own time, and waits
// for the disk only when it is ahead of it by every block.
constexpr size_t kBlockSize = size_t{2} << 20;
constexpr size_t kBlocks = 4;
// Each write copies at most this much into the page cache: a copy this size still comes from
// the processor's own cache, a block's whole size would not.
constexpr size_t kWriteSize = size_t{256} << 10;

class ThreadedDownloadSink : public IDownloadSink {
 public:
  // fd: taken only once the sink is made. start: the bytes the file already holds. Raises
  // std::system_error when no thread can be had, and std::bad_alloc.
  ThreadedDownloadSink(UniqueFd& fd, off_t start, off_t reserved)
      : filling_{nullptr, 0, start}, reserved_(reserved), behind_(start) {
    // Room for every block first: past this point no list of blocks allocates, so none can
    // fail on the way out of a destructor.
    blocks_.reserve(kBlocks);
    free_.reserve(kBlocks);
    for (size_t i = 0; i < kBlocks; ++i) {
      blocks_.emplace_back(new char[kBlockSize]);
      free_.push_back(blocks_.back().get());
    }
    writer_ = std::thread([this] { WriteBlocks(); });
    // The writer touches the descriptor only for a block handed over after this.
    fd_ = std::move(fd);
  }
  // What arrived is written, as a file written on the caller's thread keeps it without Finish.
  ~ThreadedDownloadSink() override {
    Drain();
    if (fd_) GiveBackRoom(fd_.get(), reserved_);
  }
  ThreadedDownloadSink(const ThreadedDownloadSink&) = delete;
  ThreadedDownloadSink& operator=(const ThreadedDownloadSink&) = delete;

  void Write(const char* data, size_t size) override {
    while (size > 0) {
      if (filling_.memory == nullptr) filling_.memory = TakeFree();
      const size_t n = std::min(size, kBlockSize - filling_.used);
      std::memcpy(filling_.memory + filling_.used, data, n);
      filling_.used += n;
      data += n;
      size -= n;
      if (filling_.used == kBlockSize) Submit();
    }
  }

  void Finish() override {
    const int writeError = Drain();
    const int syncError = SyncData(fd_.get(), reserved_);
    if (!fd_.close() && writeError == 0 && syncError == 0)
      throw WriteError("Cannot write to the local file");
    if (writeError != 0) {
      errno = writeError;
      throw WriteError("Cannot write to the local file");
    }
    if (syncError != 0) {
      errno = syncError;
      throw WriteError("Cannot write the local file to the disk");
    }
  }

 private:
  struct Block {
    char* memory;  // one of blocks_
    size_t used;
    off_t at;  // where its first byte goes in the file
  };

  char* TakeFree() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !free_.empty() || error_ != 0; });
    if (error_ != 0) {
      errno = error_;
      throw WriteError("Cannot write to the local file");
    }
    char* block = free_.back();
    free_.pop_back();
    return block;
  }

  void Submit() {
    const off_t next = filling_.at + static_cast<off_t>(filling_.used);
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      full_[(fullFirst_ + fullCount_++) % kBlocks] = filling_;
    }
    changed_.notify_all();
    filling_ = Block{nullptr, 0, next};
  }

  // Writes what is still held and ends the writer. Returns the first write error, or 0.
  int Drain() {
    if (writer_.joinable()) {
      if (filling_.used > 0) Submit();
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
      }
      changed_.notify_all();
      writer_.join();
    }
    return error_;
  }

  // The writer's thread. After a failed write nothing more is written: the file ends where
  // it is whole.
  void WriteBlocks() {
    int failed = 0;
    for (;;) {
      Block block{};
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return fullCount_ > 0 || stop_; });
        if (fullCount_ == 0) return;
        block = full_[fullFirst_];
        fullFirst_ = (fullFirst_ + 1) % kBlocks;
        --fullCount_;
      }
      if (failed == 0) failed = WriteBlock(block);
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (error_ == 0) error_ = failed;
        free_.push_back(block.memory);
      }
      changed_.notify_all();
    }
  }

  // Returns 0 or the system's error.
  int WriteBlock(const Block& block) {
    const char* data = block.memory;
    size_t left = block.used;
    off_t at = block.at;
    while (left > 0) {
      const ssize_t n = ::pwrite(fd_.get(), data, std::min(left, kWriteSize), at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) return EIO;
      data += n;
      left -= static_cast<size_t>(n);
      at += n;
    }
    behind_.Advance(fd_.get(), at);
    return 0;
  }

  UniqueFd fd_;
  std::vector<std::unique_ptr<char[]>> blocks_;  // the memory of every block
  Block filling_;
  off_t reserved_;      // where the room taken for the file ends
  WriteBehind behind_;  // the writer's own

  std::mutex mutex_;
  std::condition_variable changed_;
  // To be written, in order: a ring, since no more blocks than there are can wait.
  std::array<Block, kBlocks> full_{};
  size_t fullFirst_ = 0;
  size_t fullCount_ = 0;
  std::vector<char*> free_;  // blocks to fill
  int error_ = 0;            // the first write error
  bool stop_ = false;
  std::thread writer_;
};

// The sink for a file just opened: written on a thread of its own where one can be had.
std::unique_ptr<IDownloadSink> SinkFor(UniqueFd fd, off_t start, int64_t expectedSize) {
  const off_t reserved = Reserve(fd.get(), start, expectedSize);
  try {
    return std::make_unique<ThreadedDownloadSink>(fd, start, reserved);
  } catch (const std::system_error&) {
    // No thread to be had: written as it comes, on the caller's thread.
  } catch (const std::bad_alloc&) {
    // No room for the blocks: the caller's own buffer is written as it comes.
  }
  return std::make_unique<PosixDownloadSink>(std::move(fd), start, reserved);
}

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

std::unique_ptr<IDownloadSink> CreateDownloadSink(const std::string& path, int64_t expectedSize) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) throw LocalFileFailure("Cannot create file \"" + path + "\"", errno);
  return SinkFor(std::move(fd), 0, expectedSize);
}

std::unique_ptr<IDownloadSink> ResumeDownloadSink(const std::string& path, int64_t keepBytes,
                                                  int64_t expectedSize) {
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
  return SinkFor(std::move(fd), keep, expectedSize);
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
