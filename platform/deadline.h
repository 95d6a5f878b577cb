#pragma once
// A wait of several steps (a reply of many reads, a handshake, an accept that turns foreign
// connections away) keeps one deadline, and each step gets what is left of it: a step that
// started its own count afresh would let the steps together wait without end.

#include <chrono>

using SteadyClock = std::chrono::steady_clock;

inline SteadyClock::time_point DeadlineAfter(int timeoutMs) {
  return SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
}

// What is left of a deadline, in milliseconds; 0 once it has passed.
inline int MsLeft(SteadyClock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}
