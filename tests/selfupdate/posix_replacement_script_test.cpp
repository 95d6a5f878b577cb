// The replacement script run for real by /bin/sh: it installs the replacement with the old
// executable's permissions while the program runs on undisturbed, never leaves the path
// without a whole executable, and removes itself.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/files.h"
#include "platform/posix/process_runner.h"
#include "platform/replacement_script.h"
#include "tests/fakes/temp_dir.h"

namespace {

// The running program: a copy of sleep(1) started from the executable's path, so that the
// system runs the file itself (which therefore cannot be written over while it runs).
class RunningProgram {
 public:
  explicit RunningProgram(const std::string& exe) {
    pid_ = fork();
    if (pid_ == 0) {
      execl(exe.c_str(), exe.c_str(), "60", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~RunningProgram() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  bool Running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
  // The file the process runs from, as the system names it.
  std::string File() const {
    char target[4096] = {};
    const std::string link = "/proc/" + std::to_string(pid_) + "/exe";
    return readlink(link.c_str(), target, sizeof target - 1) > 0 ? target : "";
  }

 private:
  pid_t pid_ = -1;
};

ino_t InodeOf(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

unsigned ModeOf(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777u : 0u;
}

// Polls done() every 50 ms for up to 10 s; true when it held.
bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 200 && !done(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return done();
}

bool WaitUntilGone(const std::string& path) {
  return WaitFor([&] { return !FileExists(path); });
}

class ReplacementScriptRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // Blanks and a quote in the folder: every path must reach the shell as one word.
    folder = dir.File("Program Files 'it''s' $HOME;x/");
    std::filesystem::create_directory(folder);
    exe = folder + "exchange agent";
    WriteFileBytes(exe, "old program");
    chmod(exe.c_str(), 0751);
    WriteFileBytes(exe + ".updated", "new program");
    chmod((exe + ".updated").c_str(), 0600);
    script = ReplacementScriptPath(exe);
  }

  TempDir dir;
  std::string folder, exe, script;
  PosixProcessRunner runner;
};

TEST_F(ReplacementScriptRun, ReplacesTheFileOfARunningProgramInOneStep) {
  EXPECT_EQ(script, exe + ".update.sh");
  std::filesystem::copy_file("/bin/sleep", exe, std::filesystem::copy_options::overwrite_existing);
  chmod(exe.c_str(), 0751);
  const ino_t before = InodeOf(exe);
  RunningProgram program(exe);
  ASSERT_TRUE(WaitFor([&] { return program.File() == exe; })) << program.File();
  WriteReplacementScript(script, exe);
  runner.StartHiddenScript(script);

  ASSERT_TRUE(WaitUntilGone(script));
  EXPECT_EQ(ReadFileBytes(exe), "new program");
  EXPECT_EQ(ModeOf(exe), 0751u);
  EXPECT_NE(InodeOf(exe), before);  // renamed into place, not written over
  // The program runs on, from its own file, which no longer bears the name.
  EXPECT_TRUE(program.Running());
  EXPECT_EQ(program.File(), exe + " (deleted)");
  EXPECT_EQ(ReadFileBytes(exe + ".updated"), "new program");  // the replacement stays
  EXPECT_FALSE(FileExists(exe + ".installing"));
}

TEST_F(ReplacementScriptRun, FailedCopyLeavesTheOldExecutable) {
  WriteReplacementScript(script, exe);
  RemoveFile(exe + ".updated");  // nothing to copy when the script gets there
  runner.StartHiddenScript(script);

  ASSERT_TRUE(WaitUntilGone(script));
  EXPECT_EQ(ReadFileBytes(exe), "old program");
  EXPECT_EQ(ModeOf(exe), 0751u);
  EXPECT_FALSE(FileExists(exe + ".installing"));
}

TEST_F(ReplacementScriptRun, CopyThatHangsIsGivenUpInTime) {
  // A fifo as the replacement: reading it blocks until a writer comes, which never does.
  RemoveFile(exe + ".updated");
  ASSERT_EQ(mkfifo((exe + ".updated").c_str(), 0600), 0);
  WriteReplacementScript(script, exe, 1);
  runner.StartHiddenScript(script);

  ASSERT_TRUE(WaitUntilGone(script));
  EXPECT_EQ(ReadFileBytes(exe), "old program");
  EXPECT_FALSE(FileExists(exe + ".installing"));
}

TEST_F(ReplacementScriptRun, UnwritableScriptRaises) {
  std::filesystem::create_directory(script);
  EXPECT_THROW(WriteReplacementScript(script, exe), std::runtime_error);
}

}  // namespace
