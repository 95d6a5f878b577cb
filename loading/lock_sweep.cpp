#include "loading/u2.h"

// Placeholder until this part is built.
bool DeleteLockFiles(const std::string&) { return true; }
