#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/close_request.h"
#include "platform/failure.h"
#include "platform/posix/close_signal.h"

namespace {

std::atomic<bool> requested{false};

// Made before main, so that a signal handler never has to make it. A counter that is never
// read stays readable: every wait, now and later, sees the request.
int MakeCloseFd() { return eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }
const int closeFd = MakeCloseFd();

extern "C" void OnCloseSignal(int) {
  const int saved = errno;
  RequestClose();
  errno = saved;
}

}  // namespace

void RequestClose() {
  // Async-signal-safe: an atomic store and a write.
  if (requested.exchange(true)) return;
  if (closeFd >= 0) {
    const uint64_t one = 1;
    ssize_t ignored = write(closeFd, &one, sizeof one);
    (void)ignored;
  }
}

bool CloseRequested() { return requested.load(std::memory_order_relaxed); }

void ClearCloseRequestForTests() {
  uint64_t count = 0;
  if (closeFd >= 0) {
    ssize_t ignored = read(closeFd, &count, sizeof count);
    (void)ignored;
  }
  requested = false;
}

int CloseRequestFd() { return closeFd; }

void InstallCloseSignals() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnCloseSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

WaitOutcome WaitForFdOrClose(int fd, short events, int timeoutMs) {
  const bool unlimited = timeoutMs < 0;
  const auto deadline = DeadlineAfter(timeoutMs);
  const bool windowThread = OnWindowThread();
  for (;;) {
    if (CloseRequested()) return WaitOutcome::Closed;
    int left = unlimited ? -1 : MsLeft(deadline);
    // The window framework's events cannot be waited for here: its messages are handled
    // between turns.
    if (windowThread && (left < 0 || left > kWindowMessageTurnMs)) left = kWindowMessageTurnMs;
    pollfd p[2] = {{closeFd, POLLIN, 0}, {fd, events, 0}};
    const int n = poll(p, fd >= 0 ? 2 : 1, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw PlatformFailure(FailureKind::kNetwork, "poll", errno, std::strerror(errno));
    }
    if (CloseRequested() || (p[0].revents & POLLIN)) return WaitOutcome::Closed;
    // An error or a hang-up counts as ready: the call that follows reports it.
    if (n > 0 && fd >= 0 && p[1].revents != 0) return WaitOutcome::Ready;
    if (windowThread) PumpWindowMessages();
    if (!unlimited && MsLeft(deadline) == 0) return WaitOutcome::TimedOut;
  }
}

bool WaitForClose(int ms) { return WaitForFdOrClose(-1, 0, ms) == WaitOutcome::Closed; }
