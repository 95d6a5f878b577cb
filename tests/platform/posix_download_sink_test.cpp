// The Linux side of a download's file: it keeps no more than a window of the page cache, the
// room for the whole package is taken before the first byte and what a broken transfer did not
// use is given back, and a write the file system refuses is reported whichever block it hits,
// with the file left whole up to there.

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/download_sink.h"
#include "platform/failure.h"
#include "platform/posix/unique_fd.h"
#include "tests/fakes/temp_dir.h"

namespace {

constexpr size_t kMiB = size_t{1} << 20;

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 4093) & 0xFF);
  return bytes;
}

// Writes in pieces of an odd size, so that no piece ends where a block of the sink does.
void WriteAll(IDownloadSink& sink, const std::string& bytes, size_t from) {
  for (size_t at = from; at < bytes.size(); at += 65521)
    sink.Write(bytes.data() + at, std::min<size_t>(65521, bytes.size() - at));
}

// Whether files in folder live in the page cache as on a disk, which lets go of their pages
// once written back; a memory file system holds them for good.
bool OnADisk(const std::string& folder) {
  struct statfs system {};
  if (::statfs(folder.c_str(), &system) != 0) return false;
  const auto type = static_cast<uint64_t>(system.f_type);
  return type != TMPFS_MAGIC && type != RAMFS_MAGIC;
}

// Whether the file system of folder takes room for a file past its end, as a disk's does.
bool ReservesRoom(const std::string& folder) {
  if (!OnADisk(folder)) return false;
  const std::string probe = folder + "/reserve-probe";
  const UniqueFd fd(::open(probe.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  const bool reserves = fd && ::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, 4096) == 0;
  ::unlink(probe.c_str());
  return reserves;
}

// The bytes the file system holds for path, its reserved room included.
int64_t Allocated(const std::string& path) {
  struct stat state {};
  if (::stat(path.c_str(), &state) != 0) return -1;
  return static_cast<int64_t>(state.st_blocks) * 512;
}

// Pages of path that are in the page cache.
size_t CachedPages(const std::string& path, size_t size) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd.get(), 0);
  if (map == MAP_FAILED) return SIZE_MAX;
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident((size + page - 1) / page);
  const int listed = ::mincore(map, size, resident.data());
  ::munmap(map, size);
  if (listed != 0) return SIZE_MAX;
  return static_cast<size_t>(std::count_if(resident.begin(), resident.end(),
                                           [](unsigned char p) { return (p & 1) != 0; }));
}

// A limit on the size of files the process writes, which the system enforces as it does a
// full disk: the write that would pass it is cut short, the next one refused.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);  // else the refusal ends the process
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    set_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() { Lift(); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool Set() const { return set_; }
  void Lift() {
    if (!set_) return;
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
    set_ = false;
  }

 private:
  rlimit saved_{};
  void (*previous_)(int) = SIG_DFL;
  bool set_ = false;
};

TEST(PosixDownloadSink, KeepsAWindowOfThePageCacheAndLeavesNoPageOfIt) {
  TempDir dir;
  if (!OnADisk(dir.Path())) GTEST_SKIP() << dir.Path() << " is a memory file system";
  // Past the write-behind's window by far: without the cache letting go of what is on the disk,
  // the whole package would be cached by the time the last byte is handed over.
  const std::string bytes = Pattern(160 * kMiB + 1000);
  const std::string path = dir.File("pkg.zip");
  auto sink = CreateDownloadSink(path, static_cast<int64_t>(bytes.size()));
  WriteAll(*sink, bytes, 0);
  EXPECT_LE(CachedPages(path, bytes.size()), 96 * kMiB / 4096) << "more than the window";
  sink->Finish();
  EXPECT_EQ(CachedPages(path, bytes.size()), 0u);
  EXPECT_TRUE(ReadFileBytes(path) == bytes);
}

TEST(PosixDownloadSink, AResumedPackageLeavesNoPageOfTheCache) {
  TempDir dir;
  if (!OnADisk(dir.Path())) GTEST_SKIP() << dir.Path() << " is a memory file system";
  // Started and ended off a page's edge, as a resumed package is.
  const std::string bytes = Pattern(16 * kMiB + 1000);
  const size_t held = 3 * kMiB + 77;
  const std::string path = dir.File("pkg.zip.part");
  WriteFileBytes(path, bytes.substr(0, held));
  {
    // The held part on the disk and out of the cache, as a day-old partial file is.
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::fdatasync(file.get()), 0);
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_DONTNEED);
  }
  auto sink = ResumeDownloadSink(path, static_cast<int64_t>(held));
  WriteAll(*sink, bytes, held);
  sink->Finish();
  EXPECT_EQ(CachedPages(path, bytes.size()), 0u);
  EXPECT_TRUE(ReadFileBytes(path) == bytes);
}

TEST(PosixDownloadSink, TakesRoomForTheWholePackageAndGivesBackWhatATransferDidNotUse) {
  TempDir dir;
  if (!ReservesRoom(dir.Path())) GTEST_SKIP() << dir.Path() << " takes no room in advance";
  const std::string bytes = Pattern(40 * kMiB + 333);
  struct Case {
    const char* name;
    size_t start;      // bytes held before, 0 for a new file
    int64_t expected;  // the size the server gave, -1 for none
    size_t arrives;    // where the transfer ends
  };
  const auto whole = static_cast<int64_t>(bytes.size());
  for (const Case& c : {Case{"new, the whole package", 0, whole, bytes.size()},
                        Case{"new, broken off", 0, whole, 9 * kMiB + 5},
                        Case{"resumed, broken off again", 5 * kMiB + 17, whole, 30 * kMiB},
                        Case{"size unknown", 0, -1, 12 * kMiB}}) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("pkg.zip.part");
    if (c.start > 0) WriteFileBytes(path, bytes.substr(0, c.start));
    auto sink = c.start > 0 ? ResumeDownloadSink(path, static_cast<int64_t>(c.start), c.expected)
                            : CreateDownloadSink(path, c.expected);
    // The size still tells only what arrived; the room is past it.
    EXPECT_EQ(ReadFileBytes(path).size(), c.start);
    if (c.expected > 0) {
      EXPECT_GE(Allocated(path), c.expected);
    }
    WriteAll(*sink, bytes.substr(0, c.arrives), c.start);
    sink->Finish();
    EXPECT_TRUE(ReadFileBytes(path) == bytes.substr(0, c.arrives)) << "a hole or a foreign byte";
    EXPECT_LE(Allocated(path), static_cast<int64_t>(c.arrives + kMiB)) << "room kept";
    ::unlink(path.c_str());
  }
}

TEST(PosixDownloadSink, APackageTheDiskHasNoRoomForFailsBeforeItsFirstByte) {
  TempDir dir;
  if (!ReservesRoom(dir.Path())) GTEST_SKIP() << dir.Path() << " takes no room in advance";
  struct statvfs disk {};
  ASSERT_EQ(::statvfs(dir.Path().c_str(), &disk), 0);
  const auto room = static_cast<int64_t>(disk.f_bavail) * static_cast<int64_t>(disk.f_frsize);
  // Far past what the disk could free meanwhile, so the refusal cannot depend on the other
  // writers of a shared disk, nor leave them without room for a moment.
  const int64_t tooLarge = room + (int64_t{1} << 40);
  const std::string path = dir.File("pkg.zip.part");
  try {
    CreateDownloadSink(path, tooLarge);
    ADD_FAILURE() << "a package of " << tooLarge << " bytes was taken on a disk with " << room;
  } catch (const PlatformFailure& failure) {
    EXPECT_EQ(failure.Kind(), FailureKind::kLocalFile);
    EXPECT_EQ(failure.SystemCode(), ENOSPC);
    EXPECT_NE(std::string(failure.what()).find(std::to_string(tooLarge)), std::string::npos)
        << failure.what();
  }
  EXPECT_LE(Allocated(path), 0) << "room kept after the refusal";
}

// A memory file system (a download folder in /dev/shm, or /tmp on tmpfs) would take the room as
// memory, at once: a server's size of a few GiB would cost seconds before the first byte and
// hold that memory while the transfer runs, or for good if the run is killed.
TEST(PosixDownloadSink, TakesNoRoomAheadInMemoryYetRefusesMoreThanItHasFree) {
  if (::access("/dev/shm", W_OK) != 0) GTEST_SKIP() << "no writable /dev/shm";
  TempDir dir("/dev/shm");
  if (OnADisk(dir.Path())) GTEST_SKIP() << "/dev/shm is not a memory file system";
  struct statvfs memory {};
  ASSERT_EQ(::statvfs(dir.Path().c_str(), &memory), 0);
  const auto room = static_cast<int64_t>(memory.f_bavail) * static_cast<int64_t>(memory.f_frsize);
  const std::string path = dir.File("pkg.zip.part");
  const std::string bytes = Pattern(3 * kMiB + 9);
  {
    // Taken ahead, the room would be seen in the file's blocks; kept small, so that even
    // then the test holds little memory.
    auto sink = CreateDownloadSink(path, std::min<int64_t>(room / 2, 256 * int64_t{kMiB}));
    EXPECT_LT(Allocated(path), int64_t{1} << 20) << "memory taken before the first byte";
    WriteAll(*sink, bytes, 0);
    sink->Finish();
  }
  EXPECT_TRUE(ReadFileBytes(path) == bytes);
  ::unlink(path.c_str());
  try {
    CreateDownloadSink(path, room + (int64_t{1} << 40));
    ADD_FAILURE() << "more than the memory file system has free was taken";
  } catch (const PlatformFailure& failure) {
    EXPECT_EQ(failure.SystemCode(), ENOSPC);
  }
}

TEST(PosixDownloadSink, AWriteTheFileSystemRefusesIsReportedAndTheFileIsWholeUpToIt) {
  const std::string bytes = Pattern(24 * kMiB + 5);
  struct Case {
    const char* name;
    size_t start;  // bytes held before, 0 for a new file
    rlim_t limit;
  };
  for (const Case& c : {Case{"new file, limit on a block's edge", 0, 8 * kMiB},
                        Case{"new file, limit inside a block", 0, 9 * kMiB + 12288},
                        Case{"resumed off a page's edge", 3 * kMiB + 77, 11 * kMiB + 4096}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("pkg.zip.part");
    if (c.start > 0) WriteFileBytes(path, bytes.substr(0, c.start));
    std::string refusal;
    {
      FileSizeLimit limit(c.limit);
      ASSERT_TRUE(limit.Set());
      try {
        // The room for the whole package taken first: the refusal must not eat into it.
        const auto whole = static_cast<int64_t>(bytes.size());
        auto sink = c.start > 0 ? ResumeDownloadSink(path, static_cast<int64_t>(c.start), whole)
                                : CreateDownloadSink(path, whole);
        WriteAll(*sink, bytes, c.start);
        sink->Finish();
      } catch (const PlatformFailure& failure) {
        refusal = failure.what();
        EXPECT_EQ(failure.Kind(), FailureKind::kLocalFile);
        EXPECT_EQ(failure.SystemCode(), EFBIG);
      }
    }
    EXPECT_NE(refusal.find("Cannot write"), std::string::npos) << refusal;
    const std::string written = ReadFileBytes(path);
    EXPECT_LE(written.size(), c.limit);
    EXPECT_GE(written.size(), c.start);
    EXPECT_TRUE(written == bytes.substr(0, written.size())) << "a hole or a foreign byte";
    EXPECT_LE(Allocated(path), static_cast<int64_t>(written.size() + kMiB)) << "room kept";
  }
}

}  // namespace
