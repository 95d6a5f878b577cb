#include "platform/icmp_echo.h"

// Placeholder until this part is built.
