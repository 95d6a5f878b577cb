#include "platform/posix/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/posix/close_signal.h"
#include "platform/posix/unique_fd.h"

extern char** environ;

namespace {

// A child started with posix_spawn. It is reaped by the first StillActive() that sees it end,
// or, when the handle goes first, by a small waiter thread.
class PosixProcess : public IProcess {
 public:
  explicit PosixProcess(pid_t pid, std::string startError = {})
      : pid_(pid), startError_(std::move(startError)) {}
  ~PosixProcess() override {
    if (pid_ <= 0 || !StillActive()) return;
    // Dropped while running (the dialer never waits): something must still reap it, or it
    // stays a zombie for as long as we run.
    pid_t pid = pid_;
    try {
      std::thread([pid] {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    } catch (const std::system_error&) {
    }
  }

  bool StillActive() override {
    if (pid_ <= 0) return false;
    int status = 0;
    pid_t r;
    do {
      r = waitpid(pid_, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return true;
    // Ended (r == pid) or no longer ours to wait for (ECHILD): either way, not running.
    if (r == pid_ && WIFEXITED(status)) exitCode_ = WEXITSTATUS(status);
    pid_ = -1;
    return false;
  }

  bool WaitForEnd() override {
    // Its end makes the process descriptor readable: the wait is woken by the end itself.
    // Where the kernel has none (before 5.3), the end is looked for every short turn.
    const UniqueFd ended(OpenPidFd(pid_));
    for (;;) {
      if (!StillActive()) return true;
      const WaitOutcome outcome = ended ? WaitForFdOrClose(ended.get(), POLLIN, -1)
                                        : WaitForFdOrClose(-1, 0, kNoPidFdTurnMs);
      if (outcome == WaitOutcome::Closed) return !StillActive();
    }
  }

  std::string StartError() const override { return startError_; }
  int ExitCode() const override { return exitCode_; }

 private:
  static int OpenPidFd(pid_t pid) {
    if (pid <= 0) return -1;
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    return -1;  // headers older than the call: the short turns
#endif
  }
  static constexpr int kNoPidFdTurnMs = 50;

  pid_t pid_;
  int exitCode_ = -1;
  std::string startError_;
};

std::vector<char*> ArgvOf(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

std::unique_ptr<IProcess> PosixProcessRunner::Start(const std::string& program,
                                                    const std::vector<std::string>& args) {
  std::vector<char*> argv = ArgvOf(program, args);
  // The child gets default signal handling and a clear mask whatever the window's loop set up,
  // and none of our descriptors (sockets, pipes, the log file) beyond the standard three.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  pid_t pid = -1;
  // glibc's posix_spawn reports a failed exec as an error of the call itself (it uses
  // CLONE_VFORK and a shared error slot), so a missing program never looks like a started one.
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::make_unique<PosixProcess>(-1, std::strerror(rc));
  return std::make_unique<PosixProcess>(pid);
}

void PosixProcessRunner::StartHiddenScript(const std::string& scriptPath) {
  // Everything the grandchild needs is prepared before fork: after it only async-signal-safe
  // calls are made.
  std::string shell = "/bin/sh";
  std::vector<std::string> args{scriptPath};
  std::vector<char*> argv = ArgvOf(shell, args);

  pid_t child = fork();
  if (child < 0) return;
  if (child == 0) {
    setsid();
    // The grandchild is no session leader, so it can never acquire a controlling terminal.
    pid_t grandchild = fork();
    if (grandchild != 0) _exit(0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    int devNull = open("/dev/null", O_RDWR);
    if (devNull >= 0) {
      dup2(devNull, STDIN_FILENO);
      dup2(devNull, STDOUT_FILENO);
      dup2(devNull, STDERR_FILENO);
      if (devNull > STDERR_FILENO) close(devNull);
    }
    // Nothing of ours (sockets, the log file...) stays open in the script.
    if (close_range(STDERR_FILENO + 1, ~0U, 0) != 0) {
      for (int fd = STDERR_FILENO + 1; fd < 65536; ++fd) close(fd);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}
