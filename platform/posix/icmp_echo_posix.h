#pragma once
// ICMP echo on POSIX systems: an unprivileged ICMP datagram socket where the kernel allows it
// (Linux: net.ipv4.ping_group_range), else a raw socket (root or CAP_NET_RAW).

#include "platform/host_lookup.h"
#include "platform/icmp_echo.h"

class PosixIcmpEcho : public IIcmpEcho {
 public:
  // Host names go to resolver (by default the system's lookup), bounded in time.
  explicit PosixIcmpEcho(HostResolver resolver = nullptr);

  // Opens its socket, resolves, sends one request and waits for its reply, then closes the
  // socket again: nothing is kept from one probe to the next.
  EchoResult Echo(const std::string& host, int timeoutMs) override;

 private:
  HostResolver resolver_;
};
