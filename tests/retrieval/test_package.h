#pragma once
// The package the real test servers serve at /out/pkg.zip (tests/retrieval/ftp_test_server.py
// writes the same bytes and time).

#include <string>

#include "platform/clock.h"
#include "platform/datetime.h"

inline std::string PackageBytes() {
  std::string bytes(700001, '\0');
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>((i * 131 + i / 4093) & 0xFF);
  return bytes;
}

// 2024-03-05 14:07:09 UTC, in local time.
inline TDateTime PackageLocalTime() {
  return UtcToLocalNow(EncodeDateTime({2024, 3, 5, 14, 7, 9, 0}));
}

inline const char* kIntegrationLanguage =
    "[ua]\r\n"
    "CheckingFTPUserPassword=Checking login\r\n"
    "FTPAuthorizeError=Login failed:\r\n"
    "CheckUpdates=Checking updates\r\n"
    "NoUpdates=No updates\r\n"
    "NoAccessToUpdates=No access to updates\r\n"
    "Downloading=Downloading\r\n"
    "FTPReceived=Received\r\n"
    "FTPAllSize=total\r\n"
    "ErrorDownloading=Download failed\r\n"
    "ResumingAt=Resuming\r\n";
