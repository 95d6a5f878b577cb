#pragma once
#include <memory>

#include "platform/process.h"

// The process runner the program itself uses on this system.
std::unique_ptr<IProcessRunner> NewSystemRunner();
