#include "platform/process.h"

// Placeholder until this part is built.
