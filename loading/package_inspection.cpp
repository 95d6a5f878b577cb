#include "loading/u2.h"

// Placeholder until this part is built.
int GetArchiveKind(const std::string&, int32_t, IMessageBoxes&) { return 0; }
