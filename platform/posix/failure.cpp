/*
 * Turns a system error code into the C library's text.
 */
#include "platform/failure.h"

#include <cstring>

std::string SystemErrorText(int64_t code) { return std::strerror(static_cast<int>(code)); }
