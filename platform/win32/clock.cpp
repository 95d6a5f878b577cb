#include "platform/clock.h"

// Placeholder until this part is built.
TDateTime NowLocal() { return 0; }
TDateTime UtcToLocalNow(TDateTime utc) { return utc; }
