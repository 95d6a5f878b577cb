#include "connectivity/ping.h"

// Placeholder until this part is built.
bool Ping(IIcmpEcho& icmp, const std::string& host) {
  return icmp.Echo(host, 2500) == EchoResult::Replied;
}
