#pragma once
// The Windows side of the close request: a manual-reset event set once a close has been
// requested (by the window procedure at WM_CLOSE, WM_QUERYENDSESSION and WM_ENDSESSION, or by
// the console's control handler), and the one wait that every blocking call of the Windows
// layer goes through.

#include <windows.h>

#include "platform/portable/wait_outcome.h"

// Set from the moment a close is requested; never to be reset or closed by its users.
HANDLE CloseRequestEvent();

// Waits until handle is signalled (null: for the close request or the time alone), a close is
// requested or timeoutMs passes (-1: no limit). On the window's thread the window's messages
// are handled as they arrive (MsgWaitForMultipleObjects), so a WM_CLOSE or the end of the
// session reaches the window procedure during the wait. A close request wins over the handle.
// A wait the system cannot make (a handle that is gone) raises PlatformFailure with the
// system's error.
WaitOutcome WaitForHandleOrClose(HANDLE handle, int timeoutMs);

// Ctrl+C, Ctrl+Break and the console's close, log-off and shutdown request the close; for the
// last three, which end the process once the handler returns, the handler waits (a few
// seconds at most) until NoteNormalExitDone() says the program has ended its own way.
void InstallConsoleCloseHandler();
void NoteNormalExitDone();
