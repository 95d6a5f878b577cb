// The ServerCertificate pin: a text is taken for a SHA-256 fingerprint exactly when it is 64
// hex digits in a row or 32 hex pairs with a colon between each two (any case), and then gives
// the bytes those digits spell; what the errors show of a fingerprint parses back to it.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <regex>
#include <stdexcept>
#include <string>

#include "platform/tls.h"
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

  // Any bytes: formatted, they read back exactly when there are 32 of them.
  const std::string shown = FormatFingerprint(bytes);
  FUZZ_CHECK(shown.size() == (bytes.empty() ? 0 : bytes.size() * 3 - 1));
  std::string back;
  const bool read = Parses(shown, back);
  FUZZ_CHECK(read == (bytes.size() == 32));
  if (read) FUZZ_CHECK(back == bytes);
  return 0;
}
