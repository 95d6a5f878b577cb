/*
 * Runs the platform's file calls against real files and folders. Each test makes its own TempDir,
 * and contents are set up and read back with WriteFileBytes and ReadFileBytes, apart from the
 * calls under test. FileState is compared as a whole to tell two states of a file apart, and field
 * by field to see which part changed. The read hook outlives the call that sets it, so the test
 * that installs one also takes it out.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/fakes/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// FileExists and IsFolder are both false for a missing name, so neither can be used as the
// opposite of the other.
TEST(Files, TellFilesFromFoldersAndMissingNames) {
  TempDir dir;
  WriteFileBytes(dir.File("a.txt"), "a");
  fs::create_directory(dir.File("sub"));
  EXPECT_TRUE(FileExists(dir.File("a.txt")));
  EXPECT_FALSE(IsFolder(dir.File("a.txt")));
  EXPECT_FALSE(FileExists(dir.File("sub")));
  EXPECT_TRUE(IsFolder(dir.File("sub")));
  EXPECT_FALSE(FileExists(dir.File("none")));
  EXPECT_FALSE(IsFolder(dir.File("none")));

  EXPECT_TRUE(RemoveFile(dir.File("a.txt")));
  EXPECT_FALSE(fs::exists(dir.File("a.txt")));
  // Removing fails on a name already gone and on a folder, and the folder stays even though it is
  // empty.
  EXPECT_FALSE(RemoveFile(dir.File("a.txt")));
  EXPECT_FALSE(RemoveFile(dir.File("sub")));
  EXPECT_TRUE(fs::is_directory(dir.File("sub")));
}

TEST(Files, ReplaceTakesTheTargetsPlaceRenameNeverDoes) {
  TempDir dir;
  WriteFileBytes(dir.File("new"), "new");
  WriteFileBytes(dir.File("old"), "old");
  // A refused rename must leave both files as they were, so both are read back.
  EXPECT_FALSE(RenameFile(dir.File("new"), dir.File("old")));
  EXPECT_EQ(ReadFileBytes(dir.File("new")), "new");
  EXPECT_EQ(ReadFileBytes(dir.File("old")), "old");

  EXPECT_TRUE(ReplaceFile(dir.File("new"), dir.File("old")));
  EXPECT_FALSE(fs::exists(dir.File("new")));
  EXPECT_EQ(ReadFileBytes(dir.File("old")), "new");

  EXPECT_TRUE(RenameFile(dir.File("old"), dir.File("moved")));
  EXPECT_FALSE(fs::exists(dir.File("old")));
  EXPECT_EQ(ReadFileBytes(dir.File("moved")), "new");

  EXPECT_TRUE(ReplaceFile(dir.File("moved"), dir.File("fresh")));  // no target yet
  EXPECT_EQ(ReadFileBytes(dir.File("fresh")), "new");

  // With the source missing, the target must keep its bytes: a failed replace may not remove it
  // first.
  EXPECT_FALSE(ReplaceFile(dir.File("missing"), dir.File("fresh")));
  EXPECT_FALSE(RenameFile(dir.File("missing"), dir.File("other")));
  EXPECT_EQ(ReadFileBytes(dir.File("fresh")), "new");
}

TEST(Files, WriteNewFileCreatesOnlyWhatDoesNotExist) {
  TempDir dir;
  // The length is given because a string made from the pointer alone would end at the NUL. The
  // text is 26 bytes long; 27 takes in the literal's closing NUL too, so the file ends with one.
  const std::string bytes("8-bit \xcf\xf0 and a NUL \0 too\r\n", 27);
  ASSERT_TRUE(WriteNewFile(dir.File("n.tmp"), bytes, ""));
  EXPECT_EQ(ReadFileBytes(dir.File("n.tmp")), bytes);
  EXPECT_TRUE(CanWriteFile(dir.File("n.tmp")));

  EXPECT_FALSE(WriteNewFile(dir.File("n.tmp"), "other", ""));
  EXPECT_EQ(ReadFileBytes(dir.File("n.tmp")), bytes);

  // A missing parent folder makes the call fail; it is not created on the way.
  EXPECT_FALSE(WriteNewFile(dir.File("no-folder") + "/n.tmp", "x", ""));
  EXPECT_FALSE(fs::exists(dir.File("no-folder")));
  EXPECT_TRUE(CanWriteFile(dir.File("not-yet")));
}

TEST(Files, FullPathNameMakesRelativeNamesAbsolute) {
  const fs::path full = FullPathName("some-name.ini");
  EXPECT_TRUE(full.is_absolute());
  EXPECT_EQ(full.filename(), "some-name.ini");
  // Both sides are made canonical, since the working folder can be spelled in more than one way,
  // through a link for instance.
  EXPECT_EQ(fs::weakly_canonical(full.parent_path()), fs::weakly_canonical(fs::current_path()));
  TempDir dir;
  EXPECT_EQ(fs::path(FullPathName(dir.File("x.ini"))), fs::path(dir.File("x.ini")));
}

// Rewrites a file in place: the same file (inode, file index), the bytes changed.
void Overwrite(const std::string& path, const std::string& bytes) {
  // Opening for reading and writing together keeps the old contents, where writing alone would
  // truncate them. A shorter text would leave the old tail in place, so the caller passes one of
  // the same length.
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(Files, StampsTellFilesAndTheirStatesApart) {
  TempDir dir;
  const std::string a = dir.File("a.ini"), b = dir.File("b.ini");
  WriteFileBytes(a, "[S]\r\nk=1\r\n");
  WriteFileBytes(b, "[S]\r\nk=1\r\n");
  FileState sa, sb, again;
  ASSERT_TRUE(QueryFileState(a, sa));
  ASSERT_TRUE(QueryFileState(b, sb));
  ASSERT_TRUE(QueryFileState(a, again));
  EXPECT_EQ(sa, again);
  // 3 + 2 + 3 + 2 bytes: two lines, each with its CR LF.
  EXPECT_EQ(sa.size, 10u);
  // A file number is unique only within its device, so it takes both fields to name a file.
  EXPECT_EQ(sa.device, sb.device);
  EXPECT_NE(sa.file, sb.file);  // same size and bytes, another file

  // Times in ns since 1970 (the fractions of a second are checked per system: the C++ library
  // of the Windows build sets whole seconds only).
  using namespace std::chrono;
  // 2024-03-05 07:00 UTC is 1709622000 seconds after 1970, so the stamp has to read
  // 1709622000000000000.
  const sys_time<nanoseconds> when = sys_days(year(2024) / 3 / 5) + hours(7);
  fs::last_write_time(a, fs::file_time_type::clock::from_sys(when));
  ASSERT_TRUE(QueryFileState(a, again));
  EXPECT_EQ(again.modified, when.time_since_epoch().count());
  EXPECT_NE(again, sa);
  const int64_t now = FileClockNow();
  const int64_t sysNow = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_LT(std::abs(now - sysNow), 5 * 1000000000LL);
  // The clock the file system stamps with: a file written before is never later than it.
  EXPECT_LE(sb.modified, now);

  // Rewritten in place with its old write time put back: the change time still tells.
  const FileState before = again;
  Overwrite(a, "[S]\r\nk=2\r\n");
  fs::last_write_time(a, fs::file_time_type::clock::from_sys(when));
  ASSERT_TRUE(QueryFileState(a, again));
  EXPECT_EQ(again.file, before.file);
  EXPECT_EQ(again.size, before.size);
  EXPECT_EQ(again.modified, before.modified);
  // File, size and write time are all equal here, so a comparison of those alone would miss the
  // edit from k=1 to k=2.
  EXPECT_NE(again, before);

  // A file put in another's place brings its own identity.
  ASSERT_TRUE(ReplaceFile(b, a));
  ASSERT_TRUE(QueryFileState(a, again));
  // The name is still a, but it now leads to the file that was b, with the number b had at the
  // start.
  EXPECT_EQ(again.file, sb.file);

  fs::create_directory(dir.File("sub"));
  EXPECT_FALSE(QueryFileState(dir.File("sub"), again));
  EXPECT_FALSE(QueryFileState(dir.File("none"), again));
}

TEST(Files, ReadWholeFileGivesTheBytesWithTheStampOfTheFileRead) {
  TempDir dir;
  const std::string bytes("8-bit \xcf\xf0, a NUL \0 and CR LF\r\n", 30);
  WriteFileBytes(dir.File("a.ini"), bytes);
  WriteFileBytes(dir.File("empty.ini"), "");
  std::vector<std::string> opened;
  SetFileReadHook([&](const std::string& path) { opened.push_back(path); });
  // Filled beforehand, so that a read that appended would show. The empty file further down must
  // likewise clear what the first read left.
  std::string got = "old";
  FileState stamp, looked;
  EXPECT_EQ(ReadWholeFile(dir.File("a.ini"), got, stamp), WholeFileRead::Read);
  EXPECT_EQ(got, bytes);
  ASSERT_TRUE(QueryFileState(dir.File("a.ini"), looked));
  EXPECT_EQ(stamp, looked);
  EXPECT_EQ(ReadWholeFile(dir.File("empty.ini"), got, stamp), WholeFileRead::Read);
  EXPECT_EQ(got, "");

  fs::create_directory(dir.File("sub"));
  EXPECT_EQ(ReadWholeFile(dir.File("none.ini"), got, stamp), WholeFileRead::Missing);
  EXPECT_EQ(ReadWholeFile(dir.File("no-folder") + "/a.ini", got, stamp), WholeFileRead::Missing);
  EXPECT_EQ(ReadWholeFile(dir.File("sub"), got, stamp), WholeFileRead::Unreadable);
  SetFileReadHook(nullptr);
  // Five reads give five entries: the hook runs for missing and unreadable names as well.
  EXPECT_EQ(opened.size(), 5u);
  EXPECT_EQ(opened.front(), dir.File("a.ini"));
}

}  // namespace
