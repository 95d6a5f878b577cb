#pragma once
// One ICMP echo to the first IPv4 address of a host. Each call acquires and releases all it
// uses, so thousands of failed probes leave nothing behind.

#include <memory>
#include <string>

#include "platform/host_lookup.h"

enum class EchoResult {
  Replied,
  Failed,
  // No ICMP socket can be had for lack of permission: no probe can ever succeed.
  NoPermission,
};

class IIcmpEcho {
 public:
  virtual ~IIcmpEcho() = default;
  // An empty host means this machine's own address.
  virtual EchoResult Echo(const std::string& host, int timeoutMs) = 0;
};

// The operating system's echo (what the program entries hand to the window). Host names go to
// resolver, by default the system's lookup; a lookup that takes longer than
// kHostLookupTimeoutMs fails the probe.
std::unique_ptr<IIcmpEcho> MakeSystemIcmpEcho(HostResolver resolver = nullptr);
