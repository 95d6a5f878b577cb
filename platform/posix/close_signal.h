#pragma once
// The POSIX side of the close request: a descriptor that turns readable once a close has been
// requested (and stays so), the signals that request it, and the one wait that every blocking
// call of the POSIX layer goes through.

#include "platform/portable/wait_outcome.h"

// Readable from the moment a close is requested; never to be read or closed by its users.
int CloseRequestFd();

// SIGTERM and SIGINT request the close (and nothing else: the program ends its own way).
void InstallCloseSignals();

// Waits until fd is ready for events (poll's POLLIN, POLLOUT), a close is requested or
// timeoutMs passes (-1: no limit). On the window's thread the window's messages are handled at
// least every kWindowMessageTurnMs meanwhile. A close request wins over a ready descriptor.
// fd -1 waits for the close request (or the time) alone.
WaitOutcome WaitForFdOrClose(int fd, short events, int timeoutMs);
