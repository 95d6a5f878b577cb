#pragma once
#include "platform/datetime.h"

// The local wall-clock time now.
TDateTime NowLocal();
// A UTC moment converted to local time with the machine's offset from UTC in force now.
TDateTime UtcToLocalNow(TDateTime utc);
