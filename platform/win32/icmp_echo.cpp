// The order matters: winsock2.h before windows.h (which would bring in the old winsock.h), and
// iphlpapi.h for the types icmpapi.h uses.
#include <winsock2.h>

#include <windows.h>

#include <iphlpapi.h>

#include <icmpapi.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/win32/close_signal.h"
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

// An echo under way: the system writes its answer into reply and then sets done.
struct PendingEcho {
  UniqueIcmpHandle icmp;
  UniqueKernelHandle done;
  std::vector<char> reply;
};

struct AbandonedEcho {
  std::unique_ptr<PendingEcho> echo;
  DWORD waitMs;
};

DWORD WINAPI FreeWhenDone(void* param) {
  const std::unique_ptr<AbandonedEcho> abandoned(static_cast<AbandonedEcho*>(param));
  WaitForSingleObject(abandoned->echo->done.get(), abandoned->waitMs);
  return 0;
}

// Leaves an echo that is still under way to a thread of its own, which frees it once the
// system has finished with it (or after waitMs, when the system has forgotten it).
void Abandon(std::unique_ptr<PendingEcho> pending, DWORD waitMs) {
  auto abandoned = std::make_unique<AbandonedEcho>(AbandonedEcho{std::move(pending), waitMs});
  const HANDLE thread = CreateThread(nullptr, 0, FreeWhenDone, abandoned.get(), 0, nullptr);
  if (thread) {
    CloseHandle(thread);
    (void)abandoned.release();
    return;
  }
  // No thread to be had: the buffers are left to the end of the process rather than freed
  // under the system's feet.
  (void)abandoned->echo.release();
}

}  // namespace

Win32IcmpEcho::Win32IcmpEcho(HostResolver resolver)
    : resolver_(resolver ? std::move(resolver) : HostResolver(SystemResolve)) {}

EchoResult Win32IcmpEcho::Echo(const std::string& host, int timeoutMs) {
  // All three are released on every way out, an exception from the lookup included; the echo
  // handle goes before the library's use ends. A handle that could not be made is still asked
  // for the echo, whose error code then tells what went wrong.
  const WinsockUse winsock(kWinsockVersion);
  UniqueIcmpHandle icmp(IcmpCreateFile());
  std::vector<char> reply(kReplySize);
  if (!winsock) return EchoResult::Failed;

  // A lookup that does not come back in time fails the probe like one that finds nothing.
  uint32_t found = 0;
  if (LookUpWithin(resolver_, host, kHostLookupTimeoutMs, found) != LookupOutcome::Found)
    return EchoResult::Failed;
  const IPAddr destination = found;
  char request[kDataSize] = {'p', 'i', 'n', 'g'};
  // Sent without blocking, so that the wait for the answer takes the close request too. The
  // buffers of an echo that is given up must outlive it: they go with a thread that waits for
  // its end (the echo's own time-out at most).
  auto pending = std::make_unique<PendingEcho>();
  pending->icmp = std::move(icmp);
  pending->done = UniqueKernelHandle(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  pending->reply = std::move(reply);
  // The echo is judged by the thread's last-error code right after it, so it must not hold an
  // older one.
  SetLastError(0);
  const DWORD answered =
      IcmpSendEcho2(pending->icmp.get(), pending->done.get(), nullptr, nullptr, destination,
                    request, static_cast<WORD>(kDataSize), nullptr, pending->reply.data(),
                    kReplySize, static_cast<DWORD>(timeoutMs));
  DWORD error = answered != 0 ? 0 : GetLastError();
  if (answered == 0 && error == ERROR_IO_PENDING) {
    // The system ends the echo at its time-out; the margin covers its own lateness.
    WaitOutcome outcome = WaitOutcome::TimedOut;
    try {
      outcome = WaitForHandleOrClose(pending->done.get(), timeoutMs + 1000);
    } catch (...) {
      // The system may still write the answer: its buffers go with the echo's own thread.
      Abandon(std::move(pending), static_cast<DWORD>(timeoutMs) + 5000);
      throw;
    }
    if (outcome != WaitOutcome::Ready) {
      Abandon(std::move(pending), static_cast<DWORD>(timeoutMs) + 5000);
      return EchoResult::Failed;
    }
    error = IcmpParseReplies(pending->reply.data(), kReplySize) != 0 ? 0 : GetLastError();
    if (error == 0 &&
        reinterpret_cast<const ICMP_ECHO_REPLY*>(pending->reply.data())->Status != IP_SUCCESS)
      error = ERROR_NETWORK_UNREACHABLE;
  }
  if (error == 0) return EchoResult::Replied;
  // Where the echo rests on a socket of the host system (Wine), this is the missing permission
  // to open one; no later probe would fare better.
  if (error == ERROR_ACCESS_DENIED) return EchoResult::NoPermission;
  return EchoResult::Failed;
}

std::unique_ptr<IIcmpEcho> MakeSystemIcmpEcho(HostResolver resolver) {
  return std::make_unique<Win32IcmpEcho>(std::move(resolver));
}
