// The real exchange-agent program, run offscreen in a program folder of its own and stopped by
// a signal, as a service manager or a user at a terminal would stop it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/fakes/temp_dir.h"

#ifndef EA_EXECUTABLE
#error EA_EXECUTABLE must name the built exchange-agent
#endif

namespace {

namespace fs = std::filesystem;

struct Child {
  pid_t pid = -1;
  int out = -1;  // its standard output
  std::string seen;
};

Child Start(const std::string& program, const std::string& argument) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    close(pipeFds[0]);
    close(pipeFds[1]);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    unsetenv("EA_ECHO_LOG");
    execl(program.c_str(), program.c_str(), argument.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipeFds[1]);
  return {pid, pipeFds[0], {}};
}

// Reads the program's output until it holds text; false after about 20 s or at its end.
bool ReadUntil(Child& run, const std::string& text) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (run.seen.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(run.out, &set);
    timeval wait{0, 100000};
    int ready = select(run.out + 1, &set, nullptr, nullptr, &wait);
    if (ready < 0 && errno != EINTR) return false;
    if (ready > 0) {
      char buffer[4096];
      ssize_t n = read(run.out, buffer, sizeof buffer);
      if (n <= 0) return false;
      run.seen.append(buffer, static_cast<size_t>(n));
    }
  }
  return true;
}

// Waits for the program to end; its exit status, or -1 when it is still running after 20 s
// (it is then killed, so the test never leaves it behind).
int WaitExit(Child& run) {
  for (int i = 0; i < 200; ++i) {
    int status = 0;
    pid_t r = waitpid(run.pid, &status, WNOHANG);
    if (r == run.pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(run.pid, SIGKILL);
  waitpid(run.pid, nullptr, 0);
  return -1;
}

TEST(ExchangeAgentProgram, ConfigNamedOnTheCommandLineGetsThePositionAndConfigIniIsUntouched) {
  for (int signalNumber : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signalNumber == SIGTERM ? "SIGTERM" : "SIGINT");
    TempDir folder;
    // The program folder is where the executable is: it gets a copy of its own.
    const std::string program = folder.File("exchange-agent");
    fs::copy_file(EA_EXECUTABLE, program);
    fs::permissions(program, fs::perms::owner_all);
    WriteFileBytes(folder.File("language.ini"),
                   "[ua]\r\nconnection=З'єднання\r\n[en]\r\nconnection=Connection\r\n");
    const std::string configIni = "[General]\r\nTop=11\r\nLeft=12\r\nLanguage=ua\r\n";
    WriteFileBytes(folder.File("config.ini"), configIni);
    // No PingHost: the probe and the cycle stay out of the way. The entry names a connection
    // that cannot exist, so a real dialer on the machine does nothing with it.
    WriteFileBytes(folder.File("other.ini"),
                   "[General]\r\nLanguage=en\r\nConnectTo=ea-test-no-such-line\r\n"
                   "PingHost=ea-test-no-such-host.invalid\r\n");

    Child run = Start(program, "other.ini");
    ASSERT_GT(run.pid, 0);
    // The dial line is logged in FormCreate, in the language other.ini chose.
    ASSERT_TRUE(ReadUntil(run, "Connection ea-test-no-such-line\n")) << run.seen;
    ASSERT_EQ(kill(run.pid, signalNumber), 0);
    EXPECT_EQ(WaitExit(run), 0);
    ReadUntil(run, "\n\n");  // drain to the end (returns false at end of output)
    close(run.out);

    EXPECT_EQ(run.seen,
              "Connection ea-test-no-such-line\nConnection ea-test-no-such-line\n");  // and hang-up
    EXPECT_EQ(ReadFileBytes(folder.File("other.ini")),
              "[General]\r\nLanguage=en\r\nConnectTo=ea-test-no-such-line\r\n"
              "PingHost=ea-test-no-such-host.invalid\r\nTop=100\r\nLeft=100\r\n");
    EXPECT_EQ(ReadFileBytes(folder.File("config.ini")), configIni);
  }
}

}  // namespace
