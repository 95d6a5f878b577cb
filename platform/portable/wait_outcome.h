#pragma once
// What a bounded wait of the platform layer came to, the same on every system.

#include <chrono>
#include <stdexcept>
#include <string>

#include "platform/close_request.h"

enum class WaitOutcome { Ready, TimedOut, Closed };

using WaitClock = std::chrono::steady_clock;

inline WaitClock::time_point WaitDeadline(int timeoutMs) {
  return WaitClock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
}

// What is left of a deadline, in milliseconds; 0 once it has passed.
inline int MsUntil(WaitClock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - WaitClock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Turns a wait that did not end ready into the caller's failure: the close request as
// ClosedError, a time-out as timedOut.
inline void RequireReady(WaitOutcome outcome, const std::string& timedOut) {
  if (outcome == WaitOutcome::Closed) throw ClosedError();
  if (outcome == WaitOutcome::TimedOut) throw std::runtime_error(timedOut);
}

// How long a wait on the window's thread blocks at most before it handles the window's
// messages, where the system cannot wake the wait for them (POSIX: the window framework's own
// events have no descriptor to wait on).
constexpr int kWindowMessageTurnMs = 100;
