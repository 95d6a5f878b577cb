#include "tests/fakes/failing_allocation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "tests/fakes/open_handles.h"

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

void FailEachAllocation(const char* what, const std::function<void()>& call,
                        const std::function<void()>& prepare, const std::function<long()>& count) {
  SCOPED_TRACE(what);
  const auto held = [&]() -> long { return count ? count() : OpenHandles(); };
  constexpr long kMostAllocations = 1000;
  for (long n = 0; n < kMostAllocations; ++n) {
    if (prepare) prepare();
    const long before = held();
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
      EXPECT_GT(n, 0);
      return;
    }
    EXPECT_EQ(held(), before) << "allocation " << n << " failed";
  }
  ADD_FAILURE() << "never got through";
}
