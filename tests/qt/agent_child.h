#pragma once
// The real exchange-agent program as a child process, offscreen, its output read back.
#include <poll.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace agent_child {

struct Child {
  pid_t pid = -1;
  int out = -1;  // its standard output
  std::string seen;
};

// The test's environment for the program: offscreen, with `set` (entries "NAME=value") in
// place of the test's own QT_QPA_PLATFORM and EA_ECHO_LOG. Made before a fork: the test may run
// threads (the FTP server), so the child calls only what is safe between fork and exec.
inline std::vector<std::string> ProgramEnvironment(std::vector<std::string> set = {}) {
  set.insert(set.begin(), "QT_QPA_PLATFORM=offscreen");
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("QT_QPA_PLATFORM=", 0) != 0 && entry.rfind("EA_ECHO_LOG=", 0) != 0)
      set.push_back(entry);
  }
  return set;
}

// Its standard output comes to `out`, and so does its standard error with withErrors. An empty
// argument is left out. inChild runs in the child before the program starts; it may call only
// what is safe after a fork, and a false from it ends the child with 125.
inline Child Start(const std::string& program, const std::string& argument, bool withErrors = false,
                   bool (*inChild)() = nullptr) {
  std::vector<std::string> environment = ProgramEnvironment();
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const char* argv[] = {program.c_str(), argument.empty() ? nullptr : argument.c_str(), nullptr};

  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    if (withErrors) dup2(pipeFds[1], STDERR_FILENO);
    close(pipeFds[0]);
    close(pipeFds[1]);
    if (inChild && !inChild()) _exit(125);
    execve(program.c_str(), const_cast<char* const*>(argv), envp.data());
    _exit(127);
  }
  close(pipeFds[1]);
  return {pid, pipeFds[0], {}};
}

// Reads the program's output until it holds text; false after withinMs or at its end.
inline bool ReadUntil(Child& run, const std::string& text, int withinMs = 20000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(withinMs);
  while (run.seen.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(run.out, &set);
    timeval wait{0, 1000 * (withinMs < 100 ? withinMs : 100)};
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

// Waits for the program to end (on its process descriptor, which becomes readable then); its
// exit status, or -1 when it is still running after 20 s (it is then killed, so the test never
// leaves it behind).
inline int WaitExit(Child& run) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, run.pid, 0));
  if (pidfd >= 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      pollfd p{pidfd, POLLIN, 0};
      const int ready = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
      if (ready >= 0 || errno != EINTR) break;
    }
    close(pidfd);
  }
  int status = 0;
  if (waitpid(run.pid, &status, WNOHANG) == run.pid)
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  kill(run.pid, SIGKILL);
  waitpid(run.pid, nullptr, 0);
  return -1;
}

}  // namespace agent_child
