#include "platform/posix/icmp_reply.h"

namespace icmp_reply {
namespace {

struct EchoHeader {
  uint8_t type, code;
  uint16_t id, sequence;
};

EchoHeader ReadHeader(const uint8_t* p) {
  return {p[0], p[1], static_cast<uint16_t>(p[4] << 8 | p[5]),
          static_cast<uint16_t>(p[6] << 8 | p[7])};
}

}  // namespace

Verdict Judge(const uint8_t* p, size_t size, bool raw, uint16_t id, uint16_t sequence) {
  if (raw) {
    // Raw sockets see the IP header and every ICMP message arriving at this host.
    if (size < 20) return Verdict::Other;
    size_t ipHeader = static_cast<size_t>(p[0] & 0x0F) * 4;
    if (ipHeader < 20 || size < ipHeader + 8) return Verdict::Other;
    p += ipHeader;
    size -= ipHeader;
  } else if (size < 8) {
    return Verdict::Other;
  }
  EchoHeader h = ReadHeader(p);
  // A datagram socket's identifier is chosen by the kernel, which delivers only our replies.
  bool ours = h.sequence == sequence && (!raw || h.id == id);
  // RFC 792 gives an echo reply code 0; anything else is some other message.
  if (h.type == kEchoReply) return ours && h.code == 0 ? Verdict::Reply : Verdict::Other;
  if (!raw || (h.type != kUnreachable && h.type != kTimeExceeded)) return Verdict::Other;
  // An error quotes the offending datagram: its IP header and the first 8 bytes of our request.
  const uint8_t* quoted = p + 8;
  size_t rest = size - 8;
  if (rest < 20) return Verdict::Other;
  size_t quotedHeader = static_cast<size_t>(quoted[0] & 0x0F) * 4;
  if (quotedHeader < 20 || rest < quotedHeader + 8) return Verdict::Other;
  EchoHeader q = ReadHeader(quoted + quotedHeader);
  const bool quotesOurs =
      q.type == kEchoRequest && q.code == 0 && q.id == id && q.sequence == sequence;
  return quotesOurs ? Verdict::Error : Verdict::Other;
}

}  // namespace icmp_reply
