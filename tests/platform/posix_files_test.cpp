#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "platform/profile_file.h"
#include "tests/fakes/temp_dir.h"

namespace {

mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(PosixFiles, ARewrittenProfileKeepsTheModeOfTheOldOne) {
  TempDir dir;
  const std::string path = dir.File("config.ini");
  for (mode_t mode : {0600, 0640, 0644}) {
    WriteFileBytes(path, "[General]\r\nTop=1\r\n");
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    TIniFile ini(path, RegionalForms());
    ini.WriteInteger("General", "Top", 2);
    EXPECT_EQ(ReadFileBytes(path), "[General]\r\nTop=2\r\n");
    EXPECT_EQ(ModeOf(path), mode) << std::oct << mode;
  }
}

TEST(PosixFiles, WriteNewFileTakesTheModeOfItsModel) {
  TempDir dir;
  WriteFileBytes(dir.File("model"), "m");
  ASSERT_EQ(chmod(dir.File("model").c_str(), 0604), 0);
  ASSERT_TRUE(WriteNewFile(dir.File("copy"), "c", dir.File("model")));
  EXPECT_EQ(ModeOf(dir.File("copy")), 0604u);
}

TEST(PosixFiles, RenameRefusesToReplaceAFolderOrAFile) {
  TempDir dir;
  WriteFileBytes(dir.File("a"), "a");
  ASSERT_EQ(mkdir(dir.File("d").c_str(), 0700), 0);
  EXPECT_FALSE(RenameFile(dir.File("a"), dir.File("d")));
  EXPECT_FALSE(ReplaceFile(dir.File("a"), dir.File("d")));
  EXPECT_EQ(ReadFileBytes(dir.File("a")), "a");
}

}  // namespace
