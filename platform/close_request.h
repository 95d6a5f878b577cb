#pragma once
// The request to close the program, one for the whole process: the window's close box, SIGTERM
// or SIGINT, WM_CLOSE, the end of the Windows session. Every blocking wait of the platform layer
// (a connect, a reply, an accept, a data read, a TLS handshake step, a host lookup, the probe's
// echo, the wait for 1C) waits for it together with what it waits for and gives up as soon as
// it comes, so that a close is never held for longer than the wait's own turn. Such a wait
// raises ClosedError, or answers "closed" where it returns a result.

#include <functional>
#include <stdexcept>

// Marks the program as asked to close and wakes every wait. Safe on any thread; on POSIX also
// inside a signal handler. Once made, the request stands for the rest of the run.
void RequestClose();
bool CloseRequested();

// Waits up to ms, handling the window's messages meanwhile (on the window's thread); true as
// soon as a close has been requested, false when the time passed without one. For pauses
// between tries: a retry that waits with it never holds a close. A wait the system refuses
// raises PlatformFailure with the system's error.
bool WaitForClose(int ms);

// What a wait raises when a close request ended it.
class ClosedError : public std::runtime_error {
 public:
  ClosedError() : std::runtime_error("Stopped by a request to close the program.") {}
};

// The window front end's handling of its pending messages (a repaint, the close box, the end of
// the session), run by the platform layer's waits while they block the window's thread. Set
// once the window exists and cleared (nullptr) before it goes; only the thread that set it ever
// runs it, so the waits of other threads (a test's server) never touch the window.
void SetWindowMessagePump(std::function<void()> pump);
// Runs the pump when called on the thread that set it; does nothing elsewhere.
void PumpWindowMessages();
// Whether the calling thread is the one whose waits must handle the window's messages.
bool OnWindowThread();

// Tests only: a test process that asked itself to close takes the request back, so its next
// case starts as a fresh run would.
void ClearCloseRequestForTests();
