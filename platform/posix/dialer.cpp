#include "platform/posix/dialer_nmcli.h"

#include <unistd.h>

namespace {

std::string FindNmcli() {
  for (const char* candidate : {"/usr/bin/nmcli", "/bin/nmcli", "/usr/local/bin/nmcli"}) {
    if (access(candidate, X_OK) == 0) return candidate;
  }
  return "/usr/bin/nmcli";
}

}  // namespace

PosixDialer::PosixDialer(IProcessRunner& processes, std::string nmcliPath)
    : processes_(processes), nmcli_(nmcliPath.empty() ? FindNmcli() : std::move(nmcliPath)) {}

void PosixDialer::Dial(const std::string& entry) { Run("up", entry); }

void PosixDialer::HangUp(const std::string& entry) { Run("down", entry); }

std::string PosixDialer::MissingProgram() const {
  return access(nmcli_.c_str(), X_OK) == 0 ? std::string() : std::string("nmcli");
}

void PosixDialer::Run(const char* action, const std::string& entry) {
  // Not waited for: the reachability probe tells whether the line came up. The returned
  // process is dropped; the child is reaped when it is polled or its handle goes.
  processes_.Start(nmcli_, {"connection", action, "id", entry});
}
