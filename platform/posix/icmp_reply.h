#pragma once
// The reading of one datagram received on the echo socket: whether it is the reply to the
// request sent, an ICMP error about that request, or anything else. Any host can send the
// machine ICMP, so every length and offset in the datagram is checked before it is used.

#include <cstddef>
#include <cstdint>

namespace icmp_reply {

constexpr uint8_t kEchoReply = 0;
constexpr uint8_t kUnreachable = 3;
constexpr uint8_t kEchoRequest = 8;
constexpr uint8_t kTimeExceeded = 11;

enum class Verdict { Other, Reply, Error };

// p, size: the datagram as received. raw: from a raw socket, so it begins with the IP header
// and may be any ICMP message for this host; otherwise from an ICMP datagram socket, which
// gives the ICMP message alone, only the replies meant for it, and sets the identifier itself.
// id, sequence: those of the request sent (the identifier counts only on a raw socket). A reply
// counts only with type and code those of an echo reply; an error only when it is
// "unreachable" or "time exceeded" and quotes our request.
Verdict Judge(const uint8_t* p, size_t size, bool raw, uint16_t id, uint16_t sequence);

}  // namespace icmp_reply
