/*
 * Gives the tests the Win32 process runner through the common interface.
 */
#include "platform/win32/process_runner.h"
#include "tests/loading/system_runner.h"

std::unique_ptr<IProcessRunner> NewSystemRunner() { return std::make_unique<Win32ProcessRunner>(); }
