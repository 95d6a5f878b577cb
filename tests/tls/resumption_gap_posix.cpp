#include "tests/tls/resumption_gap.h"

// OpenSSL resumes sessions.
std::string TlsResumptionGap() { return {}; }
