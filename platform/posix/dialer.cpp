#include "platform/dialer.h"

// Placeholder until this part is built.
