// Sockets are owned from the moment they exist: an allocation that fails anywhere inside
// Connect, Listen or Accept leaves no descriptor or handle behind. Every allocation of each call
// is made to fail in turn, and the process's open descriptors or handles are counted before and
// after.

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>

#include "platform/socket.h"
#include "tests/fakes/failing_allocation.h"

namespace {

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
