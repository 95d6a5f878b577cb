#include "platform/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/fakes/temp_dir.h"

namespace {

namespace fs = std::filesystem;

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
  EXPECT_FALSE(RemoveFile(dir.File("a.txt")));
  EXPECT_FALSE(RemoveFile(dir.File("sub")));
  EXPECT_TRUE(fs::is_directory(dir.File("sub")));
}

TEST(Files, ReplaceTakesTheTargetsPlaceRenameNeverDoes) {
  TempDir dir;
  WriteFileBytes(dir.File("new"), "new");
  WriteFileBytes(dir.File("old"), "old");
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

  EXPECT_FALSE(ReplaceFile(dir.File("missing"), dir.File("fresh")));
  EXPECT_FALSE(RenameFile(dir.File("missing"), dir.File("other")));
  EXPECT_EQ(ReadFileBytes(dir.File("fresh")), "new");
}

TEST(Files, WriteNewFileCreatesOnlyWhatDoesNotExist) {
  TempDir dir;
  const std::string bytes("8-bit \xcf\xf0 and a NUL \0 too\r\n", 27);
  ASSERT_TRUE(WriteNewFile(dir.File("n.tmp"), bytes, ""));
  EXPECT_EQ(ReadFileBytes(dir.File("n.tmp")), bytes);
  EXPECT_TRUE(CanWriteFile(dir.File("n.tmp")));

  EXPECT_FALSE(WriteNewFile(dir.File("n.tmp"), "other", ""));
  EXPECT_EQ(ReadFileBytes(dir.File("n.tmp")), bytes);

  EXPECT_FALSE(WriteNewFile(dir.File("no-folder") + "/n.tmp", "x", ""));
  EXPECT_FALSE(fs::exists(dir.File("no-folder")));
  EXPECT_TRUE(CanWriteFile(dir.File("not-yet")));
}

TEST(Files, FullPathNameMakesRelativeNamesAbsolute) {
  const fs::path full = FullPathName("some-name.ini");
  EXPECT_TRUE(full.is_absolute());
  EXPECT_EQ(full.filename(), "some-name.ini");
  EXPECT_EQ(fs::weakly_canonical(full.parent_path()), fs::weakly_canonical(fs::current_path()));
  TempDir dir;
  EXPECT_EQ(fs::path(FullPathName(dir.File("x.ini"))), fs::path(dir.File("x.ini")));
}

}  // namespace
