#pragma once
// How many descriptors (POSIX) or handles (Windows) this process holds open now; -1 when the
// system cannot tell.
int OpenHandles();
