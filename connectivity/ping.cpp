/*
 * Both overloads go through one echo call, so the time-out and the test for success cannot differ.
 */
#include "connectivity/ping.h"

namespace {
constexpr int kEchoTimeoutMs = 2500;
}

bool Ping(IIcmpEcho& icmp, const std::string& host, EchoResult& outcome) {
  outcome = icmp.Echo(host, kEchoTimeoutMs);
  return outcome == EchoResult::Replied;
}

bool Ping(IIcmpEcho& icmp, const std::string& host) {
  EchoResult outcome;
  return Ping(icmp, host, outcome);
}
