// The data port of a reply to PASV: accepted exactly when the text holds a run of six numbers
// (each 0 to 255, commas between them, blanks around the commas) that names a port; the port
// is the fifth number times 256 plus the sixth, of the first such run, and never 0. Told apart
// here by a regular expression, independently of the parser's own scan.

#include <cstdint>
#include <regex>
#include <stdexcept>
#include <string>

#include "platform/portable/ftp_client.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The port the first run of six numbers names (0 when it names none), or -1: no such run.
int ExpectedPort(const std::string& text) {
  static const std::regex six(
      R"((\d{1,3}) *, *(\d{1,3}) *, *(\d{1,3}) *, *(\d{1,3}) *, *(\d{1,3}) *, *(\d{1,3})(?!\d))");
  for (size_t start = 0; start < text.size(); ++start) {
    // A run starts at the first digit of a number.
    if (!IsDigit(text[start]) || (start > 0 && IsDigit(text[start - 1]))) continue;
    std::smatch m;
    if (!std::regex_search(text.cbegin() + static_cast<std::ptrdiff_t>(start), text.cend(), m, six,
                           std::regex_constants::match_continuous))
      continue;
    bool bytes = true;
    for (size_t i = 1; i <= 6; ++i) bytes = bytes && std::stoi(m[i].str()) <= 255;
    if (bytes) return std::stoi(m[5].str()) * 256 + std::stoi(m[6].str());
  }
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Replies are read a line at a time and bounded; the expression's search is not fast.
  if (size > 512) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  int port = -1;
  try {
    port = ParsePasvPort(text);
  } catch (const std::runtime_error&) {
    port = -1;
  }
  const int expected = ExpectedPort(text);
  FUZZ_CHECK(port == -1 || (port >= 1 && port <= 65535));
  FUZZ_CHECK(port == (expected > 0 ? expected : -1));
  return 0;
}
