#include "platform/download_sink.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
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

// Direct writes: the data go from the sink's own blocks to the disk, past the page cache. For
// a large package the cache's pages are the dearer half of a buffered write (each is taken,
// cleared and later given back by the system), and a package is not read again soon: 1C reads it
// once, later. A thread of the sink's own writes one block while the next ones fill, so a
// transfer waits for the disk only when it is ahead of it by every block.
constexpr size_t kDirectAlign = 4096;  // of a direct write's offset, length and memory
constexpr size_t kDirectBlock = size_t{2} << 20;
constexpr size_t kDirectBlocks = 4;

struct AlignedDelete {
  void operator()(char* block) const { ::operator delete[](block, std::align_val_t{kDirectAlign}); }
};

class DirectDownloadSink : public IDownloadSink {
 public:
  // fd: set to O_DIRECT, taken only once the sink is made. start: the bytes the file
  // already holds. Raises std::system_error when no thread can be had, and std::bad_alloc.
  DirectDownloadSink(UniqueFd& fd, off_t start) : filling_{nullptr, 0, 0, start} {
    // Room for every block first: past this point no list of blocks allocates, so none can
    // fail on the way out of a destructor.
    blocks_.reserve(kDirectBlocks);
    free_.reserve(kDirectBlocks);
    for (size_t i = 0; i < kDirectBlocks; ++i) {
      blocks_.emplace_back(new (std::align_val_t{kDirectAlign}) char[kDirectBlock]);
      free_.push_back(blocks_.back().get());
    }
    writer_ = std::thread([this] { WriteBlocks(); });
    // The writer touches the descriptor only for a block handed over after this.
    fd_ = std::move(fd);
  }
  // What arrived is written, as a buffered file keeps it without Finish.
  ~DirectDownloadSink() override { Drain(); }
  DirectDownloadSink(const DirectDownloadSink&) = delete;
  DirectDownloadSink& operator=(const DirectDownloadSink&) = delete;

  void Write(const char* data, size_t size) override {
    while (size > 0) {
      if (filling_.memory == nullptr) {
        filling_.memory = TakeFree();
        // Each byte sits at the same place in the memory's alignment as in the file's, so
        // that a block that starts off the alignment (a resumed file) goes directly from
        // its first aligned byte on, and ends on the alignment for every block after it.
        filling_.skip = static_cast<size_t>(filling_.at) % kDirectAlign;
      }
      const size_t room = kDirectBlock - filling_.skip;
      const size_t n = std::min(size, room - filling_.used);
      std::memcpy(filling_.memory + filling_.skip + filling_.used, data, n);
      filling_.used += n;
      data += n;
      size -= n;
      if (filling_.used == room) Submit();
    }
  }

  void Finish() override {
    const int writeError = Drain();
    // Direct writes have passed the page cache, not the disk's own cache: the sync empties
    // that, and puts on the disk the file's size and blocks and the bytes at either end that
    // did not fit the alignment.
    int synced = ::fdatasync(fd_.get());
    while (synced != 0 && errno == EINTR) synced = ::fdatasync(fd_.get());
    const int syncError = synced != 0 ? errno : 0;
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
    size_t skip;   // bytes of memory before the first one held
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
      full_[(fullFirst_ + fullCount_++) % kDirectBlocks] = filling_;
    }
    changed_.notify_all();
    filling_ = Block{nullptr, 0, 0, next};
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
        fullFirst_ = (fullFirst_ + 1) % kDirectBlocks;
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

  // The aligned middle goes directly, bytes before and after it through the page cache.
  // Returns 0 or the system's error.
  int WriteBlock(const Block& block) {
    const char* data = block.memory + block.skip;
    size_t left = block.used;
    off_t at = block.at;
    while (left > 0) {
      const size_t head = (kDirectAlign - static_cast<size_t>(at) % kDirectAlign) % kDirectAlign;
      const bool direct = useDirect_ && head == 0 && left >= kDirectAlign;
      size_t part = left;
      if (direct)
        part = left - left % kDirectAlign;
      else if (useDirect_ && head > 0)
        part = std::min(left, head);
      if (!SetDirect(direct)) {
        if (!direct) return errno;
        useDirect_ = false;
        continue;
      }
      const ssize_t n = ::pwrite(fd_.get(), data, part, at);
      if (n < 0 && errno == EINTR) continue;
      // A file system that takes direct writes only on terms of its own: the rest buffered.
      if (n < 0 && errno == EINVAL && direct) {
        useDirect_ = false;
        continue;
      }
      if (n < 0) return errno;
      if (n == 0) return EIO;
      data += n;
      left -= static_cast<size_t>(n);
      at += n;
    }
    return 0;
  }

  bool SetDirect(bool direct) {
    if (direct == directNow_) return true;
    const int flags = ::fcntl(fd_.get(), F_GETFL);
    if (flags < 0 ||
        ::fcntl(fd_.get(), F_SETFL, direct ? flags | O_DIRECT : flags & ~O_DIRECT) != 0)
      return false;
    directNow_ = direct;
    return true;
  }

  UniqueFd fd_;
  std::vector<std::unique_ptr<char[], AlignedDelete>> blocks_;  // the memory of every block
  Block filling_;
  // The writer's own: how the descriptor is open, and whether direct writes still work.
  bool directNow_ = true;
  bool useDirect_ = true;

  std::mutex mutex_;
  std::condition_variable changed_;
  // To be written, in order: a ring, since no more blocks than there are can wait.
  std::array<Block, kDirectBlocks> full_{};
  size_t fullFirst_ = 0;
  size_t fullCount_ = 0;
  std::vector<char*> free_;  // blocks to fill
  int error_ = 0;            // the first write error
  bool stop_ = false;
  std::thread writer_;
};

// Whether the file system behind fd keeps its data on a local disk, where a direct write goes
// straight to it. Over the network (NFS, SMB) a direct write waits for the server each time,
// where the page cache would keep several on their way, and a memory file system has no disk.
bool OnALocalDisk(int fd) {
  struct statfs system {};
  if (::fstatfs(fd, &system) != 0) return false;
  switch (static_cast<uint64_t>(system.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4 alike
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

// The sink for a file just opened: direct where its file system is on a local disk and takes
// direct writes, else buffered.
std::unique_ptr<IDownloadSink> SinkFor(UniqueFd fd, off_t start) {
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0 && OnALocalDisk(fd.get()) && ::fcntl(fd.get(), F_SETFL, flags | O_DIRECT) == 0) {
    try {
      return std::make_unique<DirectDownloadSink>(fd, start);
    } catch (const std::system_error&) {
      // No thread to be had: written as it comes, on the caller's thread.
    } catch (const std::bad_alloc&) {
      // No room for the blocks: the page cache's instead.
    }
    if (::fcntl(fd.get(), F_SETFL, flags) != 0) throw WriteError("Cannot write to the local file");
  }
  return std::make_unique<PosixDownloadSink>(std::move(fd), start);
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

std::unique_ptr<IDownloadSink> CreateDownloadSink(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) throw LocalFileFailure("Cannot create file \"" + path + "\"", errno);
  return SinkFor(std::move(fd), 0);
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
  return SinkFor(std::move(fd), keep);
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
