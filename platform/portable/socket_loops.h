#pragma once
// The loops of both systems' sockets around the system's calls, written once. Each call is
// tried first, so data that are already there are taken without a wait; only a call that would
// block waits, every wait of one operation keeps the caller's one deadline, and a close request
// ends the operation at once, also one that never has to wait (a transfer that arrives as fast
// as it is read).
//
// A native socket supplies:
//   IoStep TryRecv(char* buffer, size_t size, size_t& received);   raises on a broken connection
//   IoStep TrySend(const char* data, size_t size, size_t& sent);   raises on a broken connection
//   WaitOutcome Wait(Direction direction, int timeoutMs);          ready, timed out or closed

#include <cstddef>

#include "platform/portable/wait_outcome.h"

enum class IoStep { Done, WouldBlock };
enum class Direction { Read, Write };

// The failure texts, the same on both systems.
inline constexpr char kReadTimedOut[] = "Read timed out.";
inline constexpr char kWriteTimedOut[] = "Write timed out.";
inline constexpr char kAcceptTimedOut[] = "Timed out waiting for the data connection.";

template <typename Native>
size_t ReadWithin(Native& socket, char* buffer, size_t size, int timeoutMs) {
  const auto deadline = DeadlineAfter(timeoutMs);
  for (;;) {
    if (CloseRequested()) throw ClosedError();
    size_t received = 0;
    if (socket.TryRecv(buffer, size, received) == IoStep::Done) return received;
    RequireReady(socket.Wait(Direction::Read, MsLeft(deadline)), kReadTimedOut);
  }
}

// A peer that stops reading runs into the time-out; the deadline counts for the whole write.
template <typename Native>
void WriteAllWithin(Native& socket, const char* data, size_t size, int timeoutMs) {
  const auto deadline = DeadlineAfter(timeoutMs);
  while (size > 0) {
    if (CloseRequested()) throw ClosedError();
    size_t sent = 0;
    if (socket.TrySend(data, size, sent) == IoStep::WouldBlock) {
      RequireReady(socket.Wait(Direction::Write, MsLeft(deadline)), kWriteTimedOut);
      continue;
    }
    data += sent;
    size -= sent;
  }
}

// tryAccept() returns true with a connection taken, false when none is waiting (yet).
template <typename Native, typename TryAccept>
void AcceptWithin(Native& listener, int timeoutMs, TryAccept tryAccept) {
  const auto deadline = DeadlineAfter(timeoutMs);
  for (;;) {
    if (CloseRequested()) throw ClosedError();
    if (tryAccept()) return;
    RequireReady(listener.Wait(Direction::Read, MsLeft(deadline)), kAcceptTimedOut);
  }
}
