#include "retrieval/ftp_login.h"

#include "platform/ascii_case.h"

#include "shell/config_keys.h"

namespace {

// "host:port" names a server on another port; anything else is a host name on the default
// port. A colon that is not followed by a valid port is left in the name, which then does not
// resolve.
void SplitHostPort(const std::string& remoteSystem, int defaultPort, std::string& host, int& port) {
  host = remoteSystem;
  port = defaultPort;
  const auto colon = remoteSystem.rfind(':');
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

// The section's Security value, in any letter case; false for one that names no known way.
bool ParseSecurity(const std::string& value, FtpSecurity& security) {
  const std::string word = AsciiLower(value);
  if (word.empty() || word == "none")
    security = FtpSecurity::None;
  else if (word == "explicit")
    security = FtpSecurity::Explicit;
  else if (word == "implicit")
    security = FtpSecurity::Implicit;
  else
    return false;
  return true;
}

}  // namespace

bool ReadFtpLogin(const SectionSettings& section, FtpLogin& login, std::string& problem) {
  login = FtpLogin{};
  login.options.passive = section.Passive();
  const std::string security = section.Security();
  // A way of securing the login that this program does not know must not become clear text.
  if (!ParseSecurity(security, login.options.security)) {
    problem = std::string("Unknown ") + section_key::kSecurity + " value \"" + security +
              "\": use none, explicit or implicit.";
    return false;
  }
  login.options.serverCertificate = section.ServerCertificate();
  // A pinned certificate says TLS is wanted: without it the pin would protect nothing.
  if (!login.options.serverCertificate.empty() && login.options.security == FtpSecurity::None) {
    problem = std::string(section_key::kServerCertificate) + " is set, but " +
              section_key::kSecurity + " is neither explicit nor implicit.";
    return false;
  }
  SplitHostPort(section.RemoteSystem(),
                login.options.security == FtpSecurity::Implicit ? kImplicitFtpsPort : kFtpPort,
                login.host, login.port);
  login.user = section.SystemUser();
  login.password = section.SystemPassword();
  return true;
}
