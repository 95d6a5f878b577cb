#pragma once
#include <string>

#include "platform/icmp_echo.h"

// One echo with a 2500 ms time-out to the host's first IPv4 address; true exactly when it
// completed without an error. Logs nothing and changes no program state.
bool Ping(IIcmpEcho& icmp, const std::string& host);

// The same probe; outcome tells a plain failure from one that can never succeed on this machine
// because no ICMP socket is permitted.
bool Ping(IIcmpEcho& icmp, const std::string& host, EchoResult& outcome);
