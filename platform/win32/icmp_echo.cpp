// The order matters: winsock2.h before windows.h (which would bring in the old winsock.h), and
// iphlpapi.h for the types icmpapi.h uses.
#include <winsock2.h>

#include <windows.h>

#include <iphlpapi.h>

#include <icmpapi.h>

#include <cstring>
#include <vector>

#include "platform/win32/icmp_echo_win32.h"
#include "platform/win32/unique_handle.h"

namespace {
constexpr WORD kWinsockVersion = 0x0101;
constexpr DWORD kDataSize = 4;
// One reply record followed by the echoed data, plus the 8 bytes the API asks for on top for
// an ICMP error. The record is 28 bytes in a 32-bit program (32 bytes in all, the record and
// the data) but 40 in a 64-bit one, where 32 bytes would make every echo fail.
constexpr DWORD kReplySize = sizeof(ICMP_ECHO_REPLY) + kDataSize + 8;

// Runs on a lookup thread of its own, with a use of the network library of its own: the probe
// that asked may have given up and ended its use meanwhile. The lookup counts as failed when
// the thread's last-error code is set right after the call or no address comes back.
bool SystemResolve(const std::string& host, uint32_t& address) {
  const WinsockUse winsock(kWinsockVersion);
  if (!winsock) return false;
  SetLastError(0);
  const hostent* entry = gethostbyname(host.c_str());
  const bool found = GetLastError() == 0 && entry != nullptr && entry->h_addr_list != nullptr &&
                     entry->h_addr_list[0] != nullptr;
  if (found) std::memcpy(&address, entry->h_addr_list[0], sizeof address);
  return found;
}

}  // namespace

Win32IcmpEcho::Win32IcmpEcho(HostResolver resolver)
    : resolver_(resolver ? std::move(resolver) : HostResolver(SystemResolve)) {}

EchoResult Win32IcmpEcho::Echo(const std::string& host, int timeoutMs) {
  // All three are released on every way out, an exception from the lookup included; the echo
  // handle goes before the library's use ends. A handle that could not be made is still asked
  // for the echo, whose error code then tells what went wrong.
  const WinsockUse winsock(kWinsockVersion);
  const UniqueIcmpHandle icmp(IcmpCreateFile());
  std::vector<char> reply(kReplySize);
  if (!winsock) return EchoResult::Failed;

  // A lookup that does not come back in time fails the probe like one that finds nothing.
  uint32_t found = 0;
  if (LookUpWithin(resolver_, host, kHostLookupTimeoutMs, found) != LookupOutcome::Found)
    return EchoResult::Failed;
  const IPAddr destination = found;
  char request[kDataSize] = {'p', 'i', 'n', 'g'};
  // The echo is judged by the thread's last-error code right after it, so it must not hold an
  // older one.
  SetLastError(0);
  IcmpSendEcho(icmp.get(), destination, request, static_cast<WORD>(kDataSize), nullptr,
               reply.data(), kReplySize, static_cast<DWORD>(timeoutMs));
  const DWORD error = GetLastError();
  if (error == 0) return EchoResult::Replied;
  // Where the echo rests on a socket of the host system (Wine), this is the missing permission
  // to open one; no later probe would fare better.
  if (error == ERROR_ACCESS_DENIED) return EchoResult::NoPermission;
  return EchoResult::Failed;
}

std::unique_ptr<IIcmpEcho> MakeSystemIcmpEcho(HostResolver resolver) {
  return std::make_unique<Win32IcmpEcho>(std::move(resolver));
}
