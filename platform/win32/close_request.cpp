#include <atomic>

#include "platform/close_request.h"
#include "platform/win32/close_signal.h"

namespace {

std::atomic<bool> requested{false};
// Made before main: no thread ever races to make them.
const HANDLE closeEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
const HANDLE exitDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
// Windows ends the process a few seconds after a console close in any case.
constexpr DWORD kConsoleExitWaitMs = 4000;

BOOL WINAPI OnConsoleControl(DWORD type) {
  RequestClose();
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT)
    WaitForSingleObject(exitDone, kConsoleExitWaitMs);
  return TRUE;
}

}  // namespace

void RequestClose() {
  requested = true;
  if (closeEvent) SetEvent(closeEvent);
}

bool CloseRequested() { return requested.load(std::memory_order_relaxed); }

void ClearCloseRequestForTests() {
  requested = false;
  if (closeEvent) ResetEvent(closeEvent);
}

HANDLE CloseRequestEvent() { return closeEvent; }

WaitOutcome WaitForHandleOrClose(HANDLE handle, int timeoutMs) {
  const bool unlimited = timeoutMs < 0;
  const auto deadline = DeadlineAfter(timeoutMs);
  const bool windowThread = OnWindowThread();
  HANDLE handles[2] = {closeEvent, handle};
  const DWORD count = handle ? 2 : 1;
  for (;;) {
    if (CloseRequested()) return WaitOutcome::Closed;
    const DWORD left = unlimited ? INFINITE : static_cast<DWORD>(MsLeft(deadline));
    const DWORD woke = windowThread
                           ? MsgWaitForMultipleObjects(count, handles, FALSE, left, QS_ALLINPUT)
                           : WaitForMultipleObjects(count, handles, FALSE, left);
    const DWORD error = woke == WAIT_FAILED ? GetLastError() : 0;
    if (CloseRequested() || woke == WAIT_OBJECT_0) return WaitOutcome::Closed;
    if (handle && woke == WAIT_OBJECT_0 + 1) return WaitOutcome::Ready;
    if (woke == WAIT_OBJECT_0 + count) {
      // The window's messages: handled now, then the wait goes on with what is left of it.
      PumpWindowMessages();
      continue;
    }
    if (woke == WAIT_TIMEOUT) return WaitOutcome::TimedOut;
    // WAIT_FAILED: a handle that is gone or was never made. No later wait on it can succeed,
    // and taken for a time-out it would be reported as a slow server or waited on again at once.
    throw PlatformFailure(FailureKind::kOther,
                          windowThread ? "MsgWaitForMultipleObjects" : "WaitForMultipleObjects",
                          error, SystemErrorText(error));
  }
}

bool WaitForClose(int ms) { return WaitForHandleOrClose(nullptr, ms) == WaitOutcome::Closed; }

void InstallConsoleCloseHandler() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

void NoteNormalExitDone() {
  if (exitDone) SetEvent(exitDone);
}
