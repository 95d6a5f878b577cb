// The time of an MDTM reply: any text either raises std::runtime_error or gives the moment its
// digits name, to the millisecond.

#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/datetime.h"
#include "platform/portable/ftp_client.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

int Number(const std::string& text, size_t at, size_t count) {
  int value = 0;
  for (size_t i = at; i < at + count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  TDateTime value = 0;
  try {
    value = ParseMdtmTime(text);
  } catch (const std::runtime_error&) {
    return 0;
  }
  // Accepted: blanks around "YYYYMMDDHHMMSS", then optionally "." and at least one digit.
  const size_t first = text.find_first_not_of(" \t");
  FUZZ_CHECK(first != std::string::npos);
  const std::string digits = text.substr(first, text.find_last_not_of(" \t") - first + 1);
  FUZZ_CHECK(digits.size() == 14 || (digits.size() > 15 && digits[14] == '.'));
  const DateTimeParts p = DecodeDateTime(value);
  FUZZ_CHECK(p.year == Number(digits, 0, 4));
  FUZZ_CHECK(p.month == Number(digits, 4, 2));
  FUZZ_CHECK(p.day == Number(digits, 6, 2));
  FUZZ_CHECK(p.hour == Number(digits, 8, 2));
  FUZZ_CHECK(p.minute == Number(digits, 10, 2));
  FUZZ_CHECK(p.second == Number(digits, 12, 2));
  const std::string fraction = digits.size() > 15 ? (digits.substr(15) + "00").substr(0, 3) : "0";
  FUZZ_CHECK(p.millisecond == std::stoi(fraction));
  return 0;
}
