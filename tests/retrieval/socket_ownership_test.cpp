// Sockets are owned from the moment they exist: an allocation that fails anywhere inside
// Connect, Listen or Accept leaves no descriptor or handle behind. Every allocation of each call
// is made to fail in turn, and the process's open descriptors or handles are counted before and
// after.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>

#include "platform/socket.h"
#include "tests/retrieval/open_handles.h"

namespace {

// How many allocations from now the one to fail is (0: the next one); -1: none fails.
std::atomic<long> failing_allocation{-1};

}  // namespace

// This test program's allocations, able to fail on request. The pairing of new and delete with
// malloc and free is the replacement's own, which the compiler cannot see.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (failing_allocation.load() >= 0 && failing_allocation.fetch_sub(1) == 0)
    throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

// Runs call with its first, second, ... allocation failing until it gets through, checking each
// time that nothing was left open. prepare runs before each count, outside the failing.
void FailEachAllocation(const char* what, const std::function<void()>& call,
                        const std::function<void()>& prepare = {}) {
  SCOPED_TRACE(what);
  constexpr long kMostAllocations = 1000;
  for (long n = 0; n < kMostAllocations; ++n) {
    if (prepare) prepare();
    const int before = OpenHandles();
    ASSERT_GT(before, 0);
    bool done = false;
    failing_allocation = n;
    try {
      call();
      done = true;
    } catch (const std::bad_alloc&) {
    }
    failing_allocation = -1;
    if (done) {
      // At least one allocation must have been there to fail.
      EXPECT_GT(n, 0);
      return;
    }
    EXPECT_EQ(OpenHandles(), before) << "allocation " << n << " failed";
  }
  ADD_FAILURE() << "never got through";
}

TEST(SocketOwnership, AFailedAllocationLeavesNoDescriptorOpen) {
  auto sockets = NewSystemSockets();
  auto listener = sockets->Listen("127.0.0.1", 0);
  const int port = listener->Port();
  // Once through each call and one exception first: a system may keep what it opened for its
  // first use of sockets or its first exception (Wine does, for the exception).
  sockets->Listen("127.0.0.1", 0);
  sockets->Connect("127.0.0.1", port, 5000)->Close();
  listener->Accept(5000);
  try {
    throw std::bad_alloc();
  } catch (const std::bad_alloc&) {
  }

  FailEachAllocation("listen", [&] { sockets->Listen("127.0.0.1", 0); });
  FailEachAllocation("connect", [&] {
    auto client = sockets->Connect("127.0.0.1", port, 5000);
    // What was accepted for it is closed again, so the next round starts from the same count.
    listener->Accept(5000);
  });
  // The peer is made outside the failing allocations; only the accept itself fails.
  std::unique_ptr<ISocket> peer;
  FailEachAllocation(
      "accept", [&] { listener->Accept(5000); },
      [&] { peer = sockets->Connect("127.0.0.1", port, 5000); });
}

}  // namespace
