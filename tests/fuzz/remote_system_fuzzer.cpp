// RemoteSystem as host and port: split at its last colon exactly when what follows is a port
// (one to five digits, 1 to 65535), else all of it is the host on the default port; and
// "host:port" written from any host and port splits back into them.

#include <fuzzer/FuzzedDataProvider.h>

#include <charconv>
#include <cstdint>
#include <string>

#include "retrieval/remote_system.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int defaultPort = in.ConsumeIntegralInRange<int>(1, 65535);
  const int anyPort = in.ConsumeIntegralInRange<int>(1, 65535);
  const std::string text = in.ConsumeRemainingBytesAsString();

  std::string host;
  int port = 0;
  SplitHostPort(text, defaultPort, host, port);

  const size_t colon = text.rfind(':');
  bool split = false;
  int value = 0;
  if (colon != std::string::npos) {
    const std::string tail = text.substr(colon + 1);
    const char* end = tail.data() + tail.size();
    const auto [stop, error] = std::from_chars(tail.data(), end, value);
    split = !tail.empty() && tail.size() <= 5 &&
            tail.find_first_not_of("0123456789") == std::string::npos && error == std::errc() &&
            stop == end && value >= 1 && value <= 65535;
  }
  if (split) {
    FUZZ_CHECK(host == text.substr(0, colon));
    FUZZ_CHECK(port == value);
  } else {
    FUZZ_CHECK(host == text);
    FUZZ_CHECK(port == defaultPort);
  }

  // Whatever the host holds (colons too), the port written after it is the one read.
  SplitHostPort(text + ":" + std::to_string(anyPort), defaultPort, host, port);
  FUZZ_CHECK(host == text);
  FUZZ_CHECK(port == anyPort);
  return 0;
}
