// The real exchange-agent program against the table of slow and broken lines
// (tests/retrieval/line_faults.h), run offscreen in a program folder of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/qt/agent_child.h"
#include "tests/retrieval/line_faults.h"

#ifndef EA_EXECUTABLE
#error EA_EXECUTABLE must name the built exchange-agent
#endif

namespace {

namespace fs = std::filesystem;

// Runs program in its folder until it ends by itself; its exit status, or -1 when it is still
// running after two minutes (it is then killed, so the test never leaves it behind).
int RunToItsEnd(const std::string& program) {
  std::vector<std::string> environment = agent_child::ProgramEnvironment({"EA_ECHO_LOG=0"});
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::string argument = "config.ini";
  const char* argv[] = {program.c_str(), argument.c_str(), nullptr};
  const pid_t pid = fork();
  if (pid == 0) {
    execve(program.c_str(), const_cast<char* const*>(argv), envp.data());
    _exit(127);
  }
  if (pid < 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

class LineFaultsTest : public ::testing::TestWithParam<line_faults::Case> {};

TEST_P(LineFaultsTest, PackageArrivesWholeOrThePreviousOneStays) {
  TempDir dir;
  const std::string program = dir.File("exchange-agent");
  fs::copy_file(EA_EXECUTABLE, program);
  fs::permissions(program, fs::perms::owner_all);
  WriteFileBytes(dir.File("language.ini"), ReadFileBytes(EA_LANGUAGE_INI));
  // "1C" only notes that it was started; the load pass after a download needs one.
  const std::string oneC = dir.File("1cv8");
  WriteFileBytes(oneC, "#!/bin/sh\necho \"$@\" >> \"" + dir.File("1c-started") + "\"\n");
  fs::permissions(oneC, fs::perms::owner_all);
  fs::create_directories(dir.File("db/syslog"));
  line_faults::Folder folder{dir, oneC, dir.File("db/"), [&] { return RunToItsEnd(program); }};
  line_faults::RunCase(GetParam(), folder);
}

INSTANTIATE_TEST_SUITE_P(Table, LineFaultsTest, ::testing::ValuesIn(line_faults::Cases()),
                         [](const ::testing::TestParamInfo<line_faults::Case>& test) {
                           return std::string(test.param.name);
                         });

}  // namespace
