// The reading of received ICMP datagrams, which any host can send: a reply or an error counts
// only when it truly is ours, at the offsets the headers give, whatever lengths they claim;
// and a datagram that is ours, written into the input, is seen as such.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <vector>

#include "platform/posix/icmp_reply.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using icmp_reply::Verdict;

uint16_t At16(const std::vector<uint8_t>& d, size_t at) {
  return static_cast<uint16_t>(d[at] << 8 | d[at + 1]);
}

void Put16(std::vector<uint8_t>& d, size_t at, uint16_t value) {
  d[at] = static_cast<uint8_t>(value >> 8);
  d[at + 1] = static_cast<uint8_t>(value);
}

// The length of the IP header that starts at d[at], as the header claims it.
size_t IpHeaderLength(const std::vector<uint8_t>& d, size_t at) {
  return static_cast<size_t>(d[at] & 0x0F) * 4;
}

// Where a raw datagram's ICMP message begins, or 0 when its IP header leaves no room for one.
size_t IcmpOffset(const std::vector<uint8_t>& d) {
  if (d.size() < 20) return 0;
  const size_t length = IpHeaderLength(d, 0);
  return length >= 20 && d.size() >= length + 8 ? length : 0;
}

// The offset of the quoted request inside an error whose ICMP message is at icmpAt, or 0.
size_t QuotedRequestOffset(const std::vector<uint8_t>& d, size_t icmpAt) {
  const size_t quoted = icmpAt + 8;
  if (d.size() < quoted + 20) return 0;
  const size_t length = IpHeaderLength(d, quoted);
  return length >= 20 && d.size() >= quoted + length + 8 ? quoted + length : 0;
}

// The verdict on exactly these bytes: the buffer is as long as the datagram, so any read past
// its end is caught.
Verdict JudgeExact(const std::vector<uint8_t>& d, bool raw, uint16_t id, uint16_t sequence) {
  const std::vector<uint8_t> copy(d);
  return icmp_reply::Judge(copy.data(), copy.size(), raw, id, sequence);
}

// What the verdict says must be in the datagram.
void CheckVerdict(const std::vector<uint8_t>& d, bool raw, uint16_t id, uint16_t sequence,
                  Verdict verdict) {
  if (verdict == Verdict::Other) return;
  const size_t icmpAt = raw ? IcmpOffset(d) : 0;
  FUZZ_CHECK(raw ? icmpAt != 0 : d.size() >= 8);
  if (verdict == Verdict::Reply) {
    FUZZ_CHECK(d[icmpAt] == icmp_reply::kEchoReply);
    FUZZ_CHECK(d[icmpAt + 1] == 0);
    FUZZ_CHECK(At16(d, icmpAt + 6) == sequence);
    // A datagram socket's kernel puts its own identifier in and lets only its replies through.
    if (raw) FUZZ_CHECK(At16(d, icmpAt + 4) == id);
    return;
  }
  // Errors are read on raw sockets only; a datagram socket reports them as a failed receive.
  FUZZ_CHECK(raw);
  FUZZ_CHECK(d[icmpAt] == icmp_reply::kUnreachable || d[icmpAt] == icmp_reply::kTimeExceeded);
  const size_t requestAt = QuotedRequestOffset(d, icmpAt);
  FUZZ_CHECK(requestAt != 0);
  FUZZ_CHECK(d[requestAt] == icmp_reply::kEchoRequest);
  FUZZ_CHECK(d[requestAt + 1] == 0);
  FUZZ_CHECK(At16(d, requestAt + 4) == id);
  FUZZ_CHECK(At16(d, requestAt + 6) == sequence);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const bool raw = in.ConsumeBool();
  const uint16_t id = in.ConsumeIntegral<uint16_t>();
  const uint16_t sequence = in.ConsumeIntegral<uint16_t>();
  // Written into the datagram below: ours, or ours in all but one field.
  const uint8_t plant = in.ConsumeIntegral<uint8_t>();
  const std::vector<uint8_t> bytes = in.ConsumeRemainingBytes<uint8_t>();

  CheckVerdict(bytes, raw, id, sequence, JudgeExact(bytes, raw, id, sequence));

  // The same datagram made our reply (or, on a raw socket, an error about our request) at the
  // offsets its headers claim: it must be seen as one; with one field off, it must not.
  std::vector<uint8_t> d = bytes;
  const size_t icmpAt = raw ? IcmpOffset(d) : 0;
  if (raw ? icmpAt == 0 : d.size() < 8) return 0;
  const bool error = raw && (plant & 1) != 0;
  size_t headerAt = icmpAt;
  if (error) {
    d[icmpAt] = (plant & 2) != 0 ? icmp_reply::kUnreachable : icmp_reply::kTimeExceeded;
    headerAt = QuotedRequestOffset(d, icmpAt);
    if (headerAt == 0) return 0;
  }
  d[headerAt] = error ? icmp_reply::kEchoRequest : icmp_reply::kEchoReply;
  d[headerAt + 1] = 0;
  Put16(d, headerAt + 4, id);
  Put16(d, headerAt + 6, sequence);
  const Verdict ours = error ? Verdict::Error : Verdict::Reply;
  FUZZ_CHECK(JudgeExact(d, raw, id, sequence) == ours);

  // One field off: the type, the code, the sequence, or (raw) the identifier.
  const uint8_t off = static_cast<uint8_t>((plant >> 2) | 1);  // never 0
  switch ((plant >> 2) % 4) {
    case 0:
      d[headerAt] ^= off;
      break;
    case 1:
      d[headerAt + 1] ^= off;
      break;
    case 2:
      Put16(d, headerAt + 6, static_cast<uint16_t>(sequence ^ off));
      break;
    default:
      if (!raw) return 0;
      Put16(d, headerAt + 4, static_cast<uint16_t>(id ^ off));
      break;
  }
  const Verdict changed = JudgeExact(d, raw, id, sequence);
  CheckVerdict(d, raw, id, sequence, changed);
  FUZZ_CHECK(changed != ours);
  return 0;
}
