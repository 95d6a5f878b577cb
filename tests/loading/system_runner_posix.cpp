/*
 * Gives the tests the POSIX process runner through the common interface.
 */
#include "platform/posix/process_runner.h"
#include "tests/loading/system_runner.h"

std::unique_ptr<IProcessRunner> NewSystemRunner() { return std::make_unique<PosixProcessRunner>(); }
