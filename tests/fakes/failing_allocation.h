#pragma once
// Makes allocations fail on request, to show that whatever a call opened is closed again when
// it ends by an exception. For a test program of its own: failing_allocation.cpp replaces
// operator new for the whole program, and the program is linked with the system's
// open_handles source.

#include <functional>

// Runs call with its first, second, ... allocation failing until it gets through, checking each
// time that count (the open descriptors or handles, unless told otherwise) is what it was
// before. prepare runs before each count, outside the failing. At least one allocation must
// have been there to fail.
void FailEachAllocation(const char* what, const std::function<void()>& call,
                        const std::function<void()>& prepare = {},
                        const std::function<long()>& count = {});
