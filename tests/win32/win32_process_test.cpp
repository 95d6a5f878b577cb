// Starting outside programs on Windows: the shell start with the unquoted parameter string,
// the still-active test, the hidden script and the rasphone dialer. A small stand-in program
// (probe_child) records the command line it was given.

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/win32/dialer_rasphone.h"
#include "platform/win32/process_runner.h"
#include "platform/win32/unique_handle.h"
#include "tests/fakes/temp_dir.h"
#include "tests/win32/box_user.h"
#include "tests/win32/wine_paths.h"

#ifndef EA_PROBE_CHILD
#error "EA_PROBE_CHILD must name the stand-in program"
#endif

namespace {

using namespace box_user;

class Win32ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = dir.File("Program Files") + "\\";
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    SetEnvironmentVariableA("EA_PROBE_HOLD", nullptr);
  }
  void TearDown() override { SetEnvironmentVariableA("EA_PROBE_HOLD", nullptr); }

  // Places the stand-in under name in the folder with a blank in its path.
  std::string Child(const std::string& name) {
    std::string path = folder + name;
    EXPECT_TRUE(CopyFileA(BuildFile(EA_PROBE_CHILD).c_str(), path.c_str(), FALSE));
    return path;
  }
  // The command lines the stand-in at path recorded, one per start.
  std::string Recorded(const std::string& path) { return ReadFileBytes(path + ".out"); }

  TempDir dir;
  std::string folder;
};

TEST_F(Win32ProcessTest, StartHandsTheArgumentsAsOneUnquotedParameterString) {
  std::string child = Child("1cv7 stand-in.exe");
  // The stand-in stays until released, however slowly the machine starts it.
  const std::string hold = "ea-probe-hold-" + std::to_string(GetCurrentProcessId());
  UniqueKernelHandle release(CreateEventA(nullptr, TRUE, FALSE, hold.c_str()));
  ASSERT_TRUE(release);
  SetEnvironmentVariableA("EA_PROBE_HOLD", hold.c_str());
  Win32ProcessRunner runner;
  auto process = runner.Start(child, {"config", "/dD:\\Shop base\\", "/nClerk", "/ptop secret",
                                      "/@D:\\Shop base\\syslog\\distrib.prm"});
  ASSERT_NE(process, nullptr);
  EXPECT_TRUE(process->StillActive());
  EXPECT_EQ(process->StartError(), "");
  SetEvent(release.get());
  ASSERT_TRUE(WaitFor([&] { return !process->StillActive(); }, 60000));
  EXPECT_FALSE(process->StillActive());

  // The shell puts the program in front; the rest is our string exactly, blanks unquoted.
  const std::string parameters =
      " config /dD:\\Shop base\\ /nClerk /ptop secret /@D:\\Shop base\\syslog\\distrib.prm";
  std::string line = Recorded(child);
  ASSERT_GE(line.size(), parameters.size() + 2) << line;
  EXPECT_EQ(line.substr(line.size() - parameters.size() - 2), parameters + "\r\n") << line;
  EXPECT_NE(line.find("1cv7 stand-in.exe"), std::string::npos) << line;
}

TEST_F(Win32ProcessTest, AProgramThatCannotStartIsNeverActiveAndTellsWhyWithoutABox) {
  Win32ProcessRunner runner;
  std::unique_ptr<IProcess> process;
  {
    // The shell's own box for a missing file would wait for a user who may not be there.
    User user([](const BoxView& box) { Click(box, IDOK); }, 3000);
    process = runner.Start(folder + "missing.exe", {"config"});
    EXPECT_FALSE(user.SawBox());
  }
  ASSERT_NE(process, nullptr);
  EXPECT_FALSE(process->StillActive());
  EXPECT_FALSE(process->StillActive());
  char expected[512] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 ERROR_FILE_NOT_FOUND, 0, expected, sizeof expected, nullptr);
  std::string reason = expected;
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
  EXPECT_EQ(process->StartError(), reason);
}

TEST_F(Win32ProcessTest, HiddenScriptRunsFromAFolderWithBlanks) {
  std::string script = folder + "Exchange Agent.cmd";
  std::string marker = folder + "ran.txt";
  // What an unquoted command line would start instead: "<temp>\Program" + " Files\...".
  std::string decoy = dir.File("Program.exe");
  ASSERT_TRUE(CopyFileA(BuildFile(EA_PROBE_CHILD).c_str(), decoy.c_str(), FALSE));
  WriteFileBytes(script, "@echo off\r\necho ran> \"" + marker + "\"\r\n");
  Win32ProcessRunner runner;
  runner.StartHiddenScript(script);
  EXPECT_TRUE(WaitFor([&] { return GetFileAttributesA(marker.c_str()) != INVALID_FILE_ATTRIBUTES; },
                      30000));
  EXPECT_TRUE(WaitFor([&] { return ReadFileBytes(marker) == "ran\r\n"; }, 5000))
      << ReadFileBytes(marker);
  EXPECT_EQ(Recorded(decoy), "");
}

TEST_F(Win32ProcessTest, DialerStartsRasphoneWithTheSwitchAndTheEntryUnquoted) {
  // rasphone.exe is looked up by the shell; the current folder comes first.
  std::string rasphone = Child("rasphone.exe");
  char previous[MAX_PATH] = {};
  GetCurrentDirectoryA(MAX_PATH, previous);
  ASSERT_TRUE(SetCurrentDirectoryA(folder.c_str()));
  RasphoneDialer dialer;
  dialer.Dial("Office line 2");
  dialer.HangUp("Office line 2");
  SetCurrentDirectoryA(previous);

  // Not waited for: the two starts show up in their own time.
  std::string recorded;
  EXPECT_TRUE(WaitFor(
      [&] {
        recorded = Recorded(rasphone);
        return std::count(recorded.begin(), recorded.end(), '\n') >= 2;
      },
      30000));
  auto dial = recorded.find(" -d Office line 2\r\n");
  auto hangUp = recorded.find(" -h Office line 2\r\n");
  EXPECT_NE(dial, std::string::npos) << recorded;
  EXPECT_NE(hangUp, std::string::npos) << recorded;
}

}  // namespace
