// The replacement script run for real by the Windows command interpreter, started the way the
// program starts it, from program folders with every kind of name: it installs the replacement
// while the program still runs, removes the old executable only once the program has exited,
// copes with read-only files, puts the old executable back after a failed copy and gives up
// in time when it cannot finish. Run under a Cyrillic locale (ANSI code page 1251, OEM 866),
// where a script that spelled out its paths would have them garbled.

#include <gtest/gtest.h>
#include <windows.h>

#include <ostream>
#include <string>

#include "platform/files.h"
#include "platform/replacement_script.h"
#include "platform/win32/process_runner.h"
#include "tests/fakes/temp_dir.h"
#include "tests/win32/wine_paths.h"

namespace {

// How long the tests give a script to do what it has to do (Wine starts programs slowly).
constexpr DWORD kScriptDeadlineMs = 60000;

std::string ThisProgram() {
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  return path;
}

// A UTF-8 name in the ANSI code page, as the program has its paths; empty when the code page
// cannot spell it.
std::string Ansi(const std::string& utf8) {
  wchar_t wide[MAX_PATH];
  const int n =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.c_str(), -1, wide, MAX_PATH);
  if (n == 0) return {};
  char ansi[MAX_PATH * 2];
  BOOL lossy = FALSE;
  if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, ansi, sizeof ansi, nullptr,
                          &lossy) == 0 ||
      lossy)
    return {};
  return ansi;
}

bool IsReadOnly(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

void MakeReadOnly(const std::string& path) {
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY)) << path;
}

// Run only as the stand-in for the running program (a copy of this test program, started by
// the tests below): it holds its executable's file until the test ends it.
TEST(StandIn, DISABLED_RunningProgram) { Sleep(120000); }

// The running program: a copy of this test program at the executable's path.
class StandInProgram {
 public:
  explicit StandInProgram(const std::string& exe) {
    std::string command = "\"" + exe +
                          "\" --gtest_also_run_disabled_tests"
                          " --gtest_filter=StandIn.DISABLED_RunningProgram";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    started_ = CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                              nullptr, nullptr, &startup, &info_);
  }
  ~StandInProgram() { Exit(); }
  StandInProgram(const StandInProgram&) = delete;
  StandInProgram& operator=(const StandInProgram&) = delete;

  bool Started() const { return started_; }
  bool Running() const {
    return started_ && WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT;
  }
  // Ends the program and waits until the system has let go of its file.
  void Exit() {
    if (!started_) return;
    TerminateProcess(info_.hProcess, 0);
    WaitForSingleObject(info_.hProcess, 30000);
    CloseHandle(info_.hThread);
    CloseHandle(info_.hProcess);
    started_ = false;
  }

 private:
  PROCESS_INFORMATION info_{};
  bool started_ = false;
};

// One program folder (a subfolder of a temporary folder) holding agent.exe, a copy of this test
// program, and its replacement agent.exe.updated.
class ProgramFolder {
 public:
  explicit ProgramFolder(const std::string& ansiName) : folder_(dir_.File(ansiName) + "\\") {
    exe = folder_ + "agent.exe";
    script = ReplacementScriptPath(exe);
    if (!CreateDirectoryA(folder_.c_str(), nullptr)) return;
    if (!CopyFileA(ThisProgram().c_str(), exe.c_str(), FALSE)) return;
    original = ReadFileBytes(exe);
    WriteFileBytes(exe + ".updated", "new program");
  }
  ~ProgramFolder() {
    // The temporary folder's own clean-up does not remove read-only files.
    for (const std::string& f : {exe, exe + ".old", exe + ".updated", script}) {
      SetFileAttributesA(f.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileA(f.c_str());
    }
    RemoveDirectoryA(folder_.c_str());
  }
  ProgramFolder(const ProgramFolder&) = delete;
  ProgramFolder& operator=(const ProgramFolder&) = delete;

  bool Ready() const { return !original.empty(); }
  bool WaitUntilScriptEnded() const {
    return WaitFor([&] { return !FileExists(script); }, kScriptDeadlineMs);
  }

  std::string exe, script, original;

 private:
  TempDir dir_;
  std::string folder_;
};

struct FolderCase {
  const char* label;
  const char* utf8Name;
};
void PrintTo(const FolderCase& c, std::ostream* out) { *out << c.label; }

// Names that broke or could break a script spelling out its paths: letters outside ASCII in
// the ANSI code page, a variable the interpreter would expand, the interpreter's special signs.
const FolderCase kFolders[] = {
    {"Cyrillic", "Програма Агент"},
    {"PercentVariable", "A %OS% B"},
    {"SpecialSigns", "x & (y) !z! ^w; =,"},
};

class ReplacementScriptInFolder : public ::testing::TestWithParam<FolderCase> {
 protected:
  void SetUp() override {
    ASSERT_EQ(GetACP(), 1251u) << "run under a Cyrillic locale (LC_ALL=uk_UA.UTF-8)";
    ASSERT_EQ(GetOEMCP(), 866u);
    // Defined, so that an expansion of "%OS%" would change the path.
    SetEnvironmentVariableA("OS", "Windows_NT");
    name = Ansi(GetParam().utf8Name);
    ASSERT_FALSE(name.empty());
  }
  std::string name;
  Win32ProcessRunner runner;
};

TEST_P(ReplacementScriptInFolder, InstallsAtOnceAndRemovesTheOldFileAfterTheExit) {
  ProgramFolder f(name);
  ASSERT_TRUE(f.Ready()) << f.exe;
  EXPECT_EQ(f.script.substr(f.script.size() - 10), "\\agent.cmd");
  StandInProgram program(f.exe);
  ASSERT_TRUE(program.Started());
  WriteReplacementScript(f.script, f.exe);
  runner.StartHiddenScript(f.script);

  // The running program's file is set aside and the new one is in place at once; the old one
  // stays until the program has ended.
  EXPECT_TRUE(WaitFor([&] { return ReadFileBytes(f.exe) == "new program"; }, kScriptDeadlineMs));
  EXPECT_TRUE(FileExists(f.exe + ".old"));
  // Each turn of the script's wait clears the backup's read-only mark before it tries to erase
  // it: a mark set here and gone again shows a turn taken while the program still runs.
  MakeReadOnly(f.exe + ".old");
  EXPECT_TRUE(WaitFor([&] { return !IsReadOnly(f.exe + ".old"); }, kScriptDeadlineMs));
  EXPECT_TRUE(FileExists(f.exe + ".old"));
  ASSERT_TRUE(program.Running());
  EXPECT_TRUE(FileExists(f.script));

  program.Exit();
  ASSERT_TRUE(f.WaitUntilScriptEnded());
  EXPECT_TRUE(ReadFileBytes(f.exe) == "new program");
  EXPECT_EQ(ReadFileBytes(f.exe + ".updated"), "new program");  // the replacement stays
  EXPECT_FALSE(FileExists(f.exe + ".old"));
}

TEST_P(ReplacementScriptInFolder, FailedCopyPutsTheOldExecutableBack) {
  ProgramFolder f(name);
  ASSERT_TRUE(f.Ready()) << f.exe;
  WriteReplacementScript(f.script, f.exe);
  RemoveFile(f.exe + ".updated");  // nothing to copy when the script gets there
  runner.StartHiddenScript(f.script);

  ASSERT_TRUE(f.WaitUntilScriptEnded());
  EXPECT_TRUE(ReadFileBytes(f.exe) == f.original);  // (bytes of a program: not printed)
  EXPECT_FALSE(FileExists(f.exe + ".old"));
}

INSTANTIATE_TEST_SUITE_P(Names, ReplacementScriptInFolder, ::testing::ValuesIn(kFolders),
                         [](const auto& test) { return std::string(test.param.label); });

class ReplacementScriptRun : public ::testing::Test {
 protected:
  ProgramFolder f{"Program Files (x86)"};
  Win32ProcessRunner runner;
};

TEST_F(ReplacementScriptRun, ReadOnlyExecutableAndAStaleReadOnlyBackupAreReplaced) {
  ASSERT_TRUE(f.Ready()) << f.exe;
  WriteFileBytes(f.exe + ".old", "left by an update that gave up");
  MakeReadOnly(f.exe + ".old");
  MakeReadOnly(f.exe);
  WriteReplacementScript(f.script, f.exe);
  runner.StartHiddenScript(f.script);

  ASSERT_TRUE(f.WaitUntilScriptEnded());
  EXPECT_TRUE(ReadFileBytes(f.exe) == "new program");
  EXPECT_FALSE(IsReadOnly(f.exe));
  EXPECT_FALSE(FileExists(f.exe + ".old"));
}

TEST_F(ReplacementScriptRun, GivesUpInTimeWhenTheExecutableCannotBeSetAside) {
  ASSERT_TRUE(f.Ready()) << f.exe;
  // Held open without leave to rename it, as a scanner or a backup program may hold it.
  HANDLE held = CreateFileA(f.exe.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  WriteReplacementScript(f.script, f.exe, 2);
  runner.StartHiddenScript(f.script);

  const bool ended = f.WaitUntilScriptEnded();
  CloseHandle(held);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(ReadFileBytes(f.exe) == f.original);
  EXPECT_FALSE(FileExists(f.exe + ".old"));
  EXPECT_EQ(ReadFileBytes(f.exe + ".updated"), "new program");
}

TEST_F(ReplacementScriptRun, GivesUpInTimeOnTheOldFileOfAProgramThatRunsOn) {
  ASSERT_TRUE(f.Ready()) << f.exe;
  StandInProgram program(f.exe);
  ASSERT_TRUE(program.Started());
  WriteReplacementScript(f.script, f.exe, 2);
  runner.StartHiddenScript(f.script);

  ASSERT_TRUE(f.WaitUntilScriptEnded());
  EXPECT_TRUE(program.Running());
  // The new program is in place; only the running program's file is left behind.
  EXPECT_TRUE(ReadFileBytes(f.exe) == "new program");
  EXPECT_TRUE(FileExists(f.exe + ".old"));
}

TEST_F(ReplacementScriptRun, StartedOutsideItsFolderTheScriptGoesThere) {
  // As the interpreter starts it where the program folder cannot be its current one (a
  // network path): in the system folder, the script named by its full path.
  ASSERT_TRUE(f.Ready()) << f.exe;
  WriteReplacementScript(f.script, f.exe);
  char systemFolder[MAX_PATH];
  ASSERT_NE(GetSystemDirectoryA(systemFolder, MAX_PATH), 0u);
  std::string command = "cmd.exe /d /c \"\"" + f.script + "\"\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  ASSERT_TRUE(CreateProcessA((std::string(systemFolder) + "\\cmd.exe").c_str(), command.data(),
                             nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, systemFolder,
                             &startup, &started));
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);

  ASSERT_TRUE(f.WaitUntilScriptEnded());
  EXPECT_TRUE(ReadFileBytes(f.exe) == "new program");
  EXPECT_FALSE(FileExists(f.exe + ".old"));
}

TEST(ReplacementScriptText, NamesNoPathAndHoldsOnlyAsciiInCrLfLines) {
  TempDir dir;
  const std::string folder = Ansi("Програма %OS%");
  ASSERT_FALSE(folder.empty());
  const std::string exe = dir.File(folder + "\\agent.exe");
  ASSERT_TRUE(CreateDirectoryA(dir.File(folder).c_str(), nullptr));
  const std::string script = ReplacementScriptPath(exe);
  WriteReplacementScript(script, exe);
  const std::string text = ReadFileBytes(script);
  DeleteFileA(script.c_str());
  RemoveDirectoryA(dir.File(folder).c_str());

  ASSERT_FALSE(text.empty());
  for (unsigned char c : text) EXPECT_LT(c, 0x80u);
  EXPECT_EQ(text.find(folder), std::string::npos);
  EXPECT_EQ(text.find(dir.Path()), std::string::npos);
  EXPECT_NE(text.find(".exe"), std::string::npos);
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
    EXPECT_EQ(text[at - 1], '\r') << "at " << at;
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

TEST(ReplacementScriptPathTest, ExtensionOfTheFileNameReplaced) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\Prog\\app.exe", "C:\\Prog\\app.cmd"},
      {"C:\\my.folder\\app", "C:\\my.folder\\app.cmd"},
      {"C:\\Prog\\my.app.exe", "C:\\Prog\\my.app.cmd"},
  };
  for (const auto& [exe, script] : cases) EXPECT_EQ(ReplacementScriptPath(exe), script) << exe;
}

}  // namespace
