// The Linux side of a download's file: written past the page cache, and a write the file
// system refuses is reported whichever block it hits, with the file left whole up to there.

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/statfs.h>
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

bool OnExt4(const std::string& folder) {
  struct statfs system {};
  return ::statfs(folder.c_str(), &system) == 0 &&
         static_cast<uint64_t>(system.f_type) == EXT4_SUPER_MAGIC;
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

TEST(PosixDownloadSink, LeavesAPackageOutOfThePageCache) {
  TempDir dir;
  // Where a package is written past the cache: on a local disk's file system, ext4 here.
  if (!OnExt4(dir.Path())) GTEST_SKIP() << dir.Path() << " is not on ext4";
  // Started off the alignment of direct writes and ended off it, as a resumed package is.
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
  // At most the pages of the unaligned ends went through the cache.
  EXPECT_LE(CachedPages(path, bytes.size()), 4u);
  EXPECT_TRUE(ReadFileBytes(path) == bytes);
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
                        Case{"resumed off the alignment", 3 * kMiB + 77, 11 * kMiB + 4096}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("pkg.zip.part");
    if (c.start > 0) WriteFileBytes(path, bytes.substr(0, c.start));
    std::string refusal;
    {
      FileSizeLimit limit(c.limit);
      ASSERT_TRUE(limit.Set());
      try {
        auto sink = c.start > 0 ? ResumeDownloadSink(path, static_cast<int64_t>(c.start))
                                : CreateDownloadSink(path);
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
  }
}

}  // namespace
