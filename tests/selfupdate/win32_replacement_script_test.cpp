// The replacement script run for real by the Windows command interpreter: it installs the
// replacement beside the running program, removes the old executable only once the program has
// exited, and a failed copy leaves the old executable in place.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "platform/files.h"
#include "platform/replacement_script.h"
#include "platform/win32/process_runner.h"
#include "tests/fakes/temp_dir.h"

namespace {

bool WaitUntilGone(const std::string& path) {
  for (int i = 0; i < 400 && FileExists(path); ++i) Sleep(50);
  return !FileExists(path);
}

std::string ThisProgram() {
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  return path;
}

// Run only as the stand-in for the running program (a copy of this test program, started by
// the test below): it holds its executable's file for a few seconds.
TEST(StandIn, DISABLED_RunningProgram) { Sleep(3000); }

class ReplacementScriptRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // Blanks, parentheses and an ampersand: the interpreter must see every path as one word.
    folder = dir.File("Program Files (x86) & more\\");
    std::filesystem::create_directory(folder);
    exe = folder + "agent.exe";
    // A real program to stand for ours: its file is in use while it runs.
    ASSERT_TRUE(CopyFileA(ThisProgram().c_str(), exe.c_str(), FALSE));
    original = ReadFileBytes(exe);
    WriteFileBytes(exe + ".updated", "new program");
    script = ReplacementScriptPath(exe);
  }

  TempDir dir;
  std::string folder, exe, original, script;
  Win32ProcessRunner runner;
};

TEST_F(ReplacementScriptRun, OldExecutableGoesOnlyAfterTheProgramHasExited) {
  EXPECT_EQ(script, folder + "agent.cmd");
  std::string command = "\"" + exe +
                        "\" --gtest_also_run_disabled_tests"
                        " --gtest_filter=StandIn.DISABLED_RunningProgram";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION program{};
  ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                             nullptr, nullptr, &startup, &program));
  WriteReplacementScript(script, exe, GetProcessId(program.hProcess));
  runner.StartHiddenScript(script);

  Sleep(1500);
  ASSERT_EQ(WaitForSingleObject(program.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_TRUE(FileExists(script));  // still waiting for the program's file to come free

  WaitForSingleObject(program.hProcess, 30000);
  CloseHandle(program.hThread);
  CloseHandle(program.hProcess);
  ASSERT_TRUE(WaitUntilGone(script));
  EXPECT_TRUE(ReadFileBytes(exe) == "new program");
  EXPECT_EQ(ReadFileBytes(exe + ".updated"), "new program");  // the replacement stays
  EXPECT_FALSE(FileExists(exe + ".old"));
}

TEST_F(ReplacementScriptRun, FailedCopyPutsTheOldExecutableBack) {
  WriteReplacementScript(script, exe, GetCurrentProcessId());
  RemoveFile(exe + ".updated");  // nothing to copy when the script gets there
  runner.StartHiddenScript(script);

  ASSERT_TRUE(WaitUntilGone(script));
  EXPECT_TRUE(ReadFileBytes(exe) == original);  // (bytes of a program: not printed)
  EXPECT_FALSE(FileExists(exe + ".old"));
}

TEST(ReplacementScriptText, StepsInCrLfLines) {
  TempDir dir;
  const std::string exe = dir.File("app.exe");
  const std::string script = ReplacementScriptPath(exe);
  EXPECT_EQ(script, dir.File("app.cmd"));
  EXPECT_EQ(ReplacementScriptPath("C:\\my.folder\\app"), "C:\\my.folder\\app.cmd");
  WriteReplacementScript(script, exe, 1);
  const std::string text = ReadFileBytes(script);
  const std::string q = "\"" + exe;
  EXPECT_EQ(text,
            ":1\r\n"
            "move /y " +
                q + "\" " + q +
                ".old\"\r\n"
                "If exist " +
                q +
                "\" (ping -n 2 127.0.0.1 >nul & Goto 1)\r\n"
                "copy " +
                q + ".updated\" " + q +
                "\"\r\n"
                "If errorlevel 1 (move /y " +
                q + ".old\" " + q +
                "\" & Goto 3)\r\n"
                ":2\r\n"
                "Erase " +
                q +
                ".old\"\r\n"
                "If exist " +
                q +
                ".old\" (ping -n 2 127.0.0.1 >nul & Goto 2)\r\n"
                ":3\r\n"
                "Erase \"" +
                script + "\"\r\n");
}

}  // namespace
