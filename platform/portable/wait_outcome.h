#pragma once
// What a bounded wait of the platform layer came to, the same on every system.

#include <stdexcept>
#include <string>

#include "platform/close_request.h"
#include "platform/deadline.h"
#include "platform/failure.h"

enum class WaitOutcome { Ready, TimedOut, Closed };

// Turns a wait that did not end ready into the caller's failure: the close request as
// ClosedError (never a failure of the connection, so nobody tries again after it), a time-out as
// a PlatformFailure of kind kTimedOut with the text timedOut.
inline void RequireReady(WaitOutcome outcome, const std::string& timedOut) {
  if (outcome == WaitOutcome::Closed) throw ClosedError();
  if (outcome == WaitOutcome::TimedOut) throw PlatformFailure(FailureKind::kTimedOut, timedOut);
}

// How long a wait on the window's thread blocks at most before it handles the window's
// messages, where the system cannot wake the wait for them (POSIX: the window framework's own
// events have no descriptor to wait on).
constexpr int kWindowMessageTurnMs = 100;
