#pragma once
// The server a section's RemoteSystem names: "host:port", or a host on the default port.

#include <string>

// "host:port" names a server on another port; anything else is a host name on the default
// port. A colon that is not followed by a valid port (1 to 65535, at most five digits) is left
// in the name, which then does not resolve.
void SplitHostPort(const std::string& remoteSystem, int defaultPort, std::string& host, int& port);
