/*
 * Assigns the fallback first, so each early return leaves the whole text with the default port.
 */
#include "retrieval/remote_system.h"

void SplitHostPort(const std::string& remoteSystem, int defaultPort, std::string& host, int& port) {
  host = remoteSystem;
  port = defaultPort;
  const auto colon = remoteSystem.rfind(':');
  // Five digits at most keep value within 99999, far from overflow.
  if (colon == std::string::npos || colon + 1 == remoteSystem.size() ||
      remoteSystem.size() - colon - 1 > 5)
    return;
  int value = 0;
  for (size_t i = colon + 1; i < remoteSystem.size(); ++i) {
    const char c = remoteSystem[i];
    if (c < '0' || c > '9') return;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 65535) return;
  host = remoteSystem.substr(0, colon);
  port = value;
}
