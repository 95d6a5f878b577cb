#include <windows.h>

#include "tests/fakes/open_handles.h"

namespace {

// Handle values are multiples of 4, given out from the lowest free one up; a test process holds
// a few hundred at most.
constexpr ULONG_PTR kHighestHandle = 4 * 4096;

}  // namespace

// Counts the process's own handles one by one. Wine answers GetProcessHandleCount with 0, and
// its system-wide handle list (NtQuerySystemInformation) walks every process of the server:
// asked for in a loop it made programs starting or ending beside it under load die without a
// word or keep a thread blocked on the server after their main thread had ended.
int OpenHandles() {
  int count = 0;
  for (ULONG_PTR value = 4; value <= kHighestHandle; value += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
  }
  return count;
}
