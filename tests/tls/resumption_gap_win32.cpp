#include <windows.h>

#include "tests/tls/resumption_gap.h"

std::string TlsResumptionGap() {
  // Wine's Schannel runs on GnuTLS without keeping any session: every connection has a full
  // handshake. Windows' own resumes by credentials handle and target name.
  if (GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr)
    return "Wine's Schannel resumes no TLS session";
  return {};
}
