// The ServerCertificate pin: a text is taken for a SHA-256 fingerprint exactly when it is 64
// hex digits in a row or 32 hex pairs with a colon between each two (any case), and then gives
// the bytes those digits spell; for a public key pin exactly when it is "sha256//" and the
// standard base64 of 32 bytes, and then gives those bytes. What the errors show of a pin (its
// written form) parses back to it.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <regex>
#include <stdexcept>
#include <string>

#include "platform/tls.h"
#include "tests/fuzz/base64_oracle.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

bool Parses(const std::string& text, std::string& bytes) {
  try {
    bytes = ParseSha256Fingerprint(text);
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

using base64_oracle::DecodeLoosely;
using base64_oracle::Encode;

bool ParsesPin(const std::string& text, TlsPin& pin) {
  try {
    pin = ParseTlsPin(text);
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

// The pin as the mismatch error writes it: "... expected <pin> got <other>".
std::string WrittenPin(const TlsPin& pin, const std::string& other) {
  try {
    CheckTlsPin(pin, other);
  } catch (const std::runtime_error& e) {
    const std::string what = e.what();
    const size_t from = what.find("expected ");
    const size_t to = what.find(" got ", from);
    FUZZ_CHECK(from != std::string::npos && to != std::string::npos);
    return what.substr(from + 9, to - from - 9);
  }
  fuzz::Fail("a pin passed for another digest", __FILE__, __LINE__);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string bytes = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(0, 40));
  const std::string text = in.ConsumeRemainingBytesAsString();

  static const std::regex plain("[0-9A-Fa-f]{64}");
  static const std::regex paired("[0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2}){31}");
  const bool wellFormed = std::regex_match(text, plain) || std::regex_match(text, paired);
  std::string parsed;
  FUZZ_CHECK(Parses(text, parsed) == wellFormed);
  if (wellFormed) {
    // The bytes the digits spell, in order.
    std::string expected;
    std::string digits;
    for (const char c : text)
      if (c != ':') digits += c;
    for (size_t i = 0; i < digits.size(); i += 2)
      expected += static_cast<char>(HexValue(digits[i]) * 16 + HexValue(digits[i + 1]));
    FUZZ_CHECK(parsed == expected);
    std::string again;
    FUZZ_CHECK(Parses(FormatFingerprint(parsed), again) && again == parsed);
  }

  // The pin as configured: a key pin after "sha256//", else a certificate's fingerprint.
  const std::string prefix = "sha256//";
  const bool keyForm = text.compare(0, prefix.size(), prefix) == 0;
  const std::string body = keyForm ? text.substr(prefix.size()) : std::string();
  const std::string keyDigest = DecodeLoosely(body);
  const bool keyPin = keyForm && keyDigest.size() == 32 && Encode(keyDigest) == body;
  TlsPin pin;
  FUZZ_CHECK(ParsesPin(text, pin) == (keyForm ? keyPin : wellFormed));
  if (keyPin) FUZZ_CHECK(pin.ofKey && pin.digest == keyDigest);
  if (!keyForm && wellFormed) FUZZ_CHECK(!pin.ofKey && pin.digest == parsed);

  // Any 32 bytes as either kind of pin: the written form parses back to the same pin, and the
  // pin passes its own digest alone.
  if (bytes.size() == 32) {
    for (const bool ofKey : {false, true}) {
      const TlsPin made{ofKey, bytes};
      std::string other = bytes;
      other[0] = static_cast<char>(other[0] ^ 1);
      const std::string written = WrittenPin(made, other);
      TlsPin back;
      FUZZ_CHECK(ParsesPin(written, back) && back.ofKey == ofKey && back.digest == bytes);
      CheckTlsPin(made, bytes);
    }
  }

  // Any bytes: formatted, they read back exactly when there are 32 of them.
  const std::string shown = FormatFingerprint(bytes);
  FUZZ_CHECK(shown.size() == (bytes.empty() ? 0 : bytes.size() * 3 - 1));
  std::string back;
  const bool read = Parses(shown, back);
  FUZZ_CHECK(read == (bytes.size() == 32));
  if (read) FUZZ_CHECK(back == bytes);
  return 0;
}
