// The file a download is received into and its move into the package's place, on the real
// file system of either build.

#include "platform/download_sink.h"
#include "platform/failure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "platform/files.h"
#include "tests/fakes/temp_dir.h"

namespace {

// Bytes that show a block written twice, dropped or out of order.
std::string Pattern(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 131 + i / 4093 + seed) & 0xFF);
  return bytes;
}

TEST(DownloadSink, HoldsExactlyWhatWasWrittenAcrossManyBlocks) {
  TempDir dir;
  const std::string path = dir.File("pkg.zip.part");
  // Blocks of odd sizes that straddle the steps in which the data are handed to the disk.
  const std::string bytes = Pattern(21 * 1024 * 1024 + 12345, 7);
  auto sink = CreateDownloadSink(path);
  for (size_t at = 0, block = 1; at < bytes.size(); at += block, block = block * 3 % 917503 + 1)
    sink->Write(bytes.data() + at, std::min(block, bytes.size() - at));
  sink->Finish();
  EXPECT_TRUE(ReadFileBytes(path) == bytes);
}

TEST(DownloadSink, StartsEmptyOverAnEarlierFileAndKeepsWhatArrivedWithoutFinish) {
  TempDir dir;
  const std::string path = dir.File("pkg.zip.part");
  WriteFileBytes(path, Pattern(100000, 1));
  {
    auto sink = CreateDownloadSink(path);
    EXPECT_EQ(ReadFileBytes(path), "");
    sink->Write("abc", 3);
  }  // a failed transfer: closed as it is
  EXPECT_EQ(ReadFileBytes(path), "abc");
}

TEST(DownloadSink, CannotBeCreatedInAMissingFolder) {
  TempDir dir;
  EXPECT_THROW(CreateDownloadSink(dir.File("missing") + "/pkg.zip.part"), std::runtime_error);
}

TEST(DownloadSink, ResumedKeepsTheHeldBytesCutsWhatFollowsAndAppendsAcrossManyBlocks) {
  TempDir dir;
  const std::string path = dir.File("pkg.zip.part");
  // The held part, then bytes written after the record of it that were never confirmed.
  const size_t held = 9 * 1024 * 1024 + 77;
  const std::string bytes = Pattern(20 * 1024 * 1024 + 999, 3);
  WriteFileBytes(path, bytes.substr(0, held) + Pattern(5000, 9));
  auto sink = ResumeDownloadSink(path, static_cast<int64_t>(held));
  EXPECT_EQ(ReadFileBytes(path).size(), held);
  for (size_t at = held, block = 1; at < bytes.size(); at += block, block = block * 7 % 1048573 + 1)
    sink->Write(bytes.data() + at, std::min(block, bytes.size() - at));
  sink->Finish();
  EXPECT_TRUE(ReadFileBytes(path) == bytes);
}

TEST(DownloadSink, ResumesOnlyAFileThatHoldsTheBytesCounted) {
  TempDir dir;
  const std::string path = dir.File("pkg.zip.part");
  EXPECT_THROW(ResumeDownloadSink(path, 10), std::runtime_error);  // missing
  WriteFileBytes(path, "short");
  EXPECT_THROW(ResumeDownloadSink(path, 10), std::runtime_error);
  EXPECT_EQ(ReadFileBytes(path), "short");  // left as it was
}

TEST(InstallDownload, ReplacesThePackageOrKeepsBothFilesAsTheyWere) {
  TempDir dir;
  const std::string partial = dir.File("pkg.zip.part");
  const std::string package = dir.File("pkg.zip");
  WriteFileBytes(package, "previous package");
  WriteFileBytes(partial, "new package");
  ASSERT_NO_THROW(InstallDownload(partial, package));
  EXPECT_EQ(ReadFileBytes(package), "new package");
  EXPECT_FALSE(FileExists(partial));

  // Into a folder that does not exist: nothing moves.
  WriteFileBytes(partial, "newer package");
  EXPECT_THROW(InstallDownload(partial, dir.File("missing") + "/pkg.zip"), PlatformFailure);
  EXPECT_EQ(ReadFileBytes(partial), "newer package");
  EXPECT_EQ(ReadFileBytes(package), "new package");
}

}  // namespace
