#include "platform/host_lookup.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/close_request.h"
#include "platform/failure.h"
#include "platform/portable/wait_outcome.h"

namespace {

// What the caller and the worker share; whichever of them lets go last frees it.
struct Lookup {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  bool abandoned = false;
  bool found = false;
  uint32_t address = 0;
};

// Abandoned lookups still running. A plain atomic: nothing is destroyed at exit that a worker
// still running could touch.
std::atomic<int> running_abandoned{0};

}  // namespace

LookupOutcome LookUpWithin(const HostResolver& resolver, const std::string& host, int timeoutMs,
                           uint32_t& address) {
  if (running_abandoned.load() >= kMaxAbandonedLookups) return LookupOutcome::TimedOut;
  auto lookup = std::make_shared<Lookup>();
  try {
    std::thread([lookup, resolver, host] {
      uint32_t found = 0;
      bool ok = false;
      try {
        ok = resolver(host, found);
      } catch (...) {
        ok = false;
      }
      std::lock_guard<std::mutex> lock(lookup->mutex);
      lookup->finished = true;
      lookup->found = ok;
      lookup->address = found;
      if (lookup->abandoned) --running_abandoned;
      lookup->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return LookupOutcome::NotFound;  // no thread to be had, so no lookup either
  }

  // The worker cannot wake a wait for the close request, so the wait goes in short turns that
  // look for one (and handle the window's messages on its thread) in between.
  const auto deadline = DeadlineAfter(timeoutMs);
  std::unique_lock<std::mutex> lock(lookup->mutex);
  bool finished = lookup->finished;
  bool closed = false;
  while (!finished) {
    const int left = MsLeft(deadline);
    if (left == 0) break;
    finished =
        lookup->done.wait_for(lock, std::chrono::milliseconds(std::min(left, kWindowMessageTurnMs)),
                              [&] { return lookup->finished; });
    if (finished) break;
    lock.unlock();
    PumpWindowMessages();
    closed = CloseRequested();
    lock.lock();
    finished = lookup->finished;
    if (closed && !finished) break;
  }
  if (!finished) {
    lookup->abandoned = true;
    ++running_abandoned;
    return closed ? LookupOutcome::Closed : LookupOutcome::TimedOut;
  }
  if (!lookup->found) return LookupOutcome::NotFound;
  address = lookup->address;
  return LookupOutcome::Found;
}

uint32_t LookUpForConnect(const HostResolver& resolver, const std::string& host) {
  uint32_t address = 0;
  const LookupOutcome outcome = host.empty()
                                    ? LookupOutcome::NotFound
                                    : LookUpWithin(resolver, host, kHostLookupTimeoutMs, address);
  if (outcome == LookupOutcome::Closed) throw ClosedError();
  if (outcome == LookupOutcome::TimedOut)
    throw PlatformFailure(FailureKind::kTimedOut, "Host lookup timed out: " + host);
  if (outcome != LookupOutcome::Found)
    throw PlatformFailure(FailureKind::kHostNotFound, "Host not found: " + host);
  return address;
}
