#pragma once
// ICMP echo on Windows through ICMP.DLL (IcmpSendEcho) and the Winsock 1.1 host lookup.

#include "platform/host_lookup.h"
#include "platform/icmp_echo.h"

class Win32IcmpEcho : public IIcmpEcho {
 public:
  // Host names go to resolver (by default gethostbyname), bounded in time.
  explicit Win32IcmpEcho(HostResolver resolver = nullptr);

  // The echo handle, the reply buffer and the network library's use are acquired anew for every
  // probe and released before it returns.
  EchoResult Echo(const std::string& host, int timeoutMs) override;

 private:
  HostResolver resolver_;
};
