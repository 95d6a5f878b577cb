/*
 * Sends one ICMP echo request to a host and waits for the outcome. Echo opens a socket, turns the
 * host into an IPv4 address through its resolver, sends a checksummed request and then reads
 * packets until Judge recognises a reply or an error for it, or time runs out. The id and sequence
 * drawn for the request are what Judge later checks each packet with.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>

#include "platform/deadline.h"
#include "platform/posix/close_signal.h"
#include "platform/posix/icmp_echo_posix.h"
#include "platform/posix/icmp_reply.h"
#include "platform/posix/unique_fd.h"

namespace {

using icmp_reply::Verdict;

constexpr size_t kDataSize = 4;

bool PermissionDenied(int error) { return error == EPERM || error == EACCES; }

// Takes the first IPv4 entry of the system's answer, in network byte order; address stays
// untouched when this returns false.
bool SystemResolve(const std::string& name, uint32_t& address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* list = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0 || list == nullptr) return false;
  bool found = false;
  for (addrinfo* a = list; a != nullptr && !found; a = a->ai_next) {
    if (a->ai_family != AF_INET || a->ai_addr == nullptr) continue;
    address = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
    found = true;
  }
  freeaddrinfo(list);
  return found;
}

// A lookup that does not come back in time is a failed probe, like one that finds nothing.
bool FirstIPv4(const HostResolver& resolver, const std::string& name, in_addr& address) {
  if (inet_pton(AF_INET, name.c_str(), &address) == 1) return true;
  uint32_t found = 0;
  if (LookUpWithin(resolver, name, kHostLookupTimeoutMs, found) != LookupOutcome::Found)
    return false;
  address.s_addr = found;
  return true;
}

// An empty name stands for this machine, as the Windows lookup of "" gives the machine's own
// address; a machine whose own name does not resolve still has its loopback address.
bool Resolve(const HostResolver& resolver, const std::string& host, in_addr& address) {
  if (!host.empty()) return FirstIPv4(resolver, host, address);
  // One byte is held back and stays zero, so a name cut off at the buffer's end is still
  // terminated.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) == 0 && name[0] != '\0' &&
      FirstIPv4(resolver, name, address))
    return true;
  address.s_addr = htonl(INADDR_LOOPBACK);
  return true;
}

// Adds big-endian 16-bit words, folds the carries back into the low half and inverts. For FF FF 00
// 02 the sum is 0x10001, folded to 0x0002, and the result is 0xFFFD. An odd last byte counts as
// the high half of a word.
uint16_t Checksum(const uint8_t* data, size_t size) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < size; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
  if (size % 2 != 0) sum += static_cast<uint32_t>(data[size - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

}  // namespace

PosixIcmpEcho::PosixIcmpEcho(HostResolver resolver)
    : resolver_(resolver ? std::move(resolver) : HostResolver(SystemResolve)) {}

EchoResult PosixIcmpEcho::Echo(const std::string& host, int timeoutMs) {
  // Tells Judge which kind of socket delivered the bytes: a raw one hands over the IP header in
  // front of the ICMP message.
  bool raw = false;
  // Closed on every way out of the probe.
  UniqueFd socketFd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP));
  if (!socketFd) {
    const int datagramError = errno;
    socketFd.reset(socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
    if (!socketFd) {
      // NoPermission needs both refusals to be about rights; a different error from either socket
      // gives Failed.
      return PermissionDenied(datagramError) && PermissionDenied(errno) ? EchoResult::NoPermission
                                                                        : EchoResult::Failed;
    }
    raw = true;
  }
  const int fd = socketFd.get();

  sockaddr_in destination{};
  destination.sin_family = AF_INET;
  if (!Resolve(resolver_, host, destination.sin_addr)) return EchoResult::Failed;

  std::random_device random;
  const uint16_t id = static_cast<uint16_t>(random());
  const uint16_t sequence = static_cast<uint16_t>(random() | 1);
  uint8_t request[8 + kDataSize] = {icmp_reply::kEchoRequest,
                                    0,
                                    0,
                                    0,
                                    static_cast<uint8_t>(id >> 8),
                                    static_cast<uint8_t>(id),
                                    static_cast<uint8_t>(sequence >> 8),
                                    static_cast<uint8_t>(sequence),
                                    'p',
                                    'i',
                                    'n',
                                    'g'};
  // Summed while bytes 2 and 3 are still zero, then stored high byte first, the order in which
  // Checksum reads its words.
  const uint16_t sum = Checksum(request, sizeof request);
  request[2] = static_cast<uint8_t>(sum >> 8);
  request[3] = static_cast<uint8_t>(sum);

  if (sendto(fd, request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&destination),
             sizeof destination) != static_cast<ssize_t>(sizeof request))
    return EchoResult::Failed;

  // The clock starts after the lookup and the sending, so a slow lookup takes nothing from
  // timeoutMs. Packets meant for others do not restart it: each turn waits only for what is left.
  const auto deadline = DeadlineAfter(timeoutMs);
  uint8_t buffer[1500];
  for (;;) {
    const int left = MsLeft(deadline);
    if (left == 0) return EchoResult::Failed;
    // A close request ends the probe like a host that does not answer.
    if (WaitForFdOrClose(fd, POLLIN, left) != WaitOutcome::Ready) return EchoResult::Failed;
    sockaddr_in from{};
    socklen_t fromSize = sizeof from;
    const ssize_t got =
        recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return EchoResult::Failed;  // an error reported for the datagram socket (unreachable...)
    }
    Verdict verdict = icmp_reply::Judge(buffer, static_cast<size_t>(got), raw, id, sequence);
    // A reply counts only from the address asked; errors come from routers on the way.
    if (verdict == Verdict::Reply && from.sin_addr.s_addr != destination.sin_addr.s_addr)
      verdict = Verdict::Other;
    // Other matches neither test, so the loop goes on to the next packet.
    if (verdict == Verdict::Reply) return EchoResult::Replied;
    if (verdict == Verdict::Error) return EchoResult::Failed;
  }
}

std::unique_ptr<IIcmpEcho> MakeSystemIcmpEcho(HostResolver resolver) {
  return std::make_unique<PosixIcmpEcho>(std::move(resolver));
}
