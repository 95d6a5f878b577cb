// The program's own path and folder on Windows, where both separators are valid.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/program_path.h"

namespace {

// Checks that a folder is what remains of a path up to and including its last separator, whichever
// kind that is, or up to the drive colon when there is none. The running program's path is then
// compared with the system's answer and cut the same way.
TEST(Win32ProgramPath, FolderKeepsItsLastSeparatorOfEitherKind) {
  struct Case {
    const char* path;
    const char* folder;
  };
  const Case cases[] = {
      {"C:\\Prog\\ExchangeAgent.exe", "C:\\Prog\\"},
      {"C:/Prog/ExchangeAgent.exe", "C:/Prog/"},
      {"C:\\Prog/sub\\a.exe", "C:\\Prog/sub\\"},
      {"C:\\Prog\\sub/a.exe", "C:\\Prog\\sub/"},
      {"\\\\server\\share\\a.exe", "\\\\server\\share\\"},
      {"C:a.exe", "C:"},
      {"a.exe", ""},
      {"C:\\Program Files\\Exchange Agent\\", "C:\\Program Files\\Exchange Agent\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(FolderOf(c.path), c.folder) << c.path;
  EXPECT_EQ(PathSeparator(), '\\');
}

TEST(Win32ProgramPath, IsTheRunningExecutablesFullPath) {
  char expected[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, expected, MAX_PATH);
  const std::string path = ProgramPath();
  EXPECT_EQ(path, expected);
  // Must stop the test here: with fewer than four characters the subtraction below would wrap and
  // substr would throw.
  ASSERT_GT(path.size(), 4u);
  EXPECT_EQ(path.substr(path.size() - 4), ".exe");
  const std::string folder = FolderOf(path);
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '\\');
  EXPECT_NE(GetFileAttributesA(folder.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

}  // namespace
