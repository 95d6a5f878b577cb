#pragma once
// The name this computer goes by on its network, as a report to the head office names it.

#include <string>

// The host name (Linux) or the NetBIOS computer name (Windows); empty when the system has none.
std::string ComputerName();
