// The replacement script run for real by /bin/sh: it waits for the program's process to end,
// installs the replacement with the old executable's permissions and removes itself.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/files.h"
#include "platform/posix/process_runner.h"
#include "platform/replacement_script.h"
#include "tests/fakes/temp_dir.h"

namespace {

// A process that runs until Release() (or the test's end), standing for the running program.
class WaitingProcess {
 public:
  WaitingProcess() {
    if (pipe(fds_) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      close(fds_[1]);
      char c;
      while (read(fds_[0], &c, 1) < 0) {
      }
      _exit(0);
    }
    close(fds_[0]);
  }
  ~WaitingProcess() { Release(); }
  pid_t Pid() const { return pid_; }
  void Release() {
    if (pid_ <= 0) return;
    close(fds_[1]);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  int fds_[2] = {-1, -1};
  pid_t pid_ = -1;
};

unsigned ModeOf(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777u : 0u;
}

bool WaitUntilGone(const std::string& path) {
  for (int i = 0; i < 200 && FileExists(path); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return !FileExists(path);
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

TEST_F(ReplacementScriptRun, ReplacesOnlyAfterTheProcessHasExited) {
  EXPECT_EQ(script, exe + ".update.sh");
  WaitingProcess program;
  WriteReplacementScript(script, exe, static_cast<unsigned long>(program.Pid()));
  runner.StartHiddenScript(script);

  // While the program runs the script only waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(ReadFileBytes(exe), "old program");
  EXPECT_TRUE(FileExists(script));

  program.Release();
  ASSERT_TRUE(WaitUntilGone(script));
  EXPECT_EQ(ReadFileBytes(exe), "new program");
  EXPECT_EQ(ModeOf(exe), 0751u);
  EXPECT_EQ(ReadFileBytes(exe + ".updated"), "new program");  // the replacement stays
  EXPECT_FALSE(FileExists(exe + ".old"));
}

TEST_F(ReplacementScriptRun, FailedCopyRestoresTheOldExecutable) {
  WaitingProcess program;
  WriteReplacementScript(script, exe, static_cast<unsigned long>(program.Pid()));
  program.Release();
  RemoveFile(exe + ".updated");  // nothing to copy when the script gets there

  runner.StartHiddenScript(script);

  ASSERT_TRUE(WaitUntilGone(script));
  EXPECT_EQ(ReadFileBytes(exe), "old program");
  EXPECT_EQ(ModeOf(exe), 0751u);
  EXPECT_FALSE(FileExists(exe + ".old"));
}

TEST_F(ReplacementScriptRun, UnwritableScriptRaises) {
  std::filesystem::create_directory(script);
  EXPECT_THROW(WriteReplacementScript(script, exe, 1), std::runtime_error);
}

}  // namespace
