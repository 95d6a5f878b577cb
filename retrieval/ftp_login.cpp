#include "retrieval/ftp_login.h"

#include "platform/ascii_case.h"
#include "retrieval/remote_system.h"
#include "shell/config_keys.h"

namespace {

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
