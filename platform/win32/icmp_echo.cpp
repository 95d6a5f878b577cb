// The order matters: winsock2.h before windows.h (which would bring in the old winsock.h), and
// iphlpapi.h for the types icmpapi.h uses.
#include <winsock2.h>

#include <windows.h>

#include <iphlpapi.h>

#include <icmpapi.h>

#include <cstring>
#include <vector>

#include "platform/win32/icmp_echo_win32.h"

namespace {
constexpr WORD kWinsockVersion = 0x0101;
constexpr DWORD kDataSize = 4;
// One reply record followed by the echoed data, plus the 8 bytes the API asks for on top for
// an ICMP error. The record is 28 bytes in a 32-bit program (32 bytes in all, the record and
// the data) but 40 in a 64-bit one, where 32 bytes would make every echo fail.
constexpr DWORD kReplySize = sizeof(ICMP_ECHO_REPLY) + kDataSize + 8;
}  // namespace

EchoResult Win32IcmpEcho::Echo(const std::string& host, int timeoutMs) {
  HANDLE icmp = IcmpCreateFile();
  std::vector<char> reply(kReplySize);
  EchoResult result = EchoResult::Failed;

  WSADATA data;
  const bool started = WSAStartup(kWinsockVersion, &data) == 0;
  if (started) {
    // Both calls are judged by the thread's last-error code right after them, so it must not
    // hold an older one.
    SetLastError(0);
    const hostent* entry = gethostbyname(host.c_str());
    if (GetLastError() == 0 && entry != nullptr && entry->h_addr_list != nullptr &&
        entry->h_addr_list[0] != nullptr) {
      IPAddr destination;
      std::memcpy(&destination, entry->h_addr_list[0], sizeof destination);
      char request[kDataSize] = {'p', 'i', 'n', 'g'};
      SetLastError(0);
      IcmpSendEcho(icmp, destination, request, static_cast<WORD>(kDataSize), nullptr, reply.data(),
                   kReplySize, static_cast<DWORD>(timeoutMs));
      const DWORD error = GetLastError();
      if (error == 0)
        result = EchoResult::Replied;
      else if (error == ERROR_ACCESS_DENIED)
        // Where the echo rests on a socket of the host system (Wine), this is the missing
        // permission to open one; no later probe would fare better.
        result = EchoResult::NoPermission;
    }
  }

  IcmpCloseHandle(icmp);
  if (started) WSACleanup();
  return result;
}

std::unique_ptr<IIcmpEcho> MakeSystemIcmpEcho() { return std::make_unique<Win32IcmpEcho>(); }
