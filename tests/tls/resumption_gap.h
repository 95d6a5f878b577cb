#pragma once
#include <string>

// Why the system's TLS under test cannot resume sessions, or empty when it can.
std::string TlsResumptionGap();
