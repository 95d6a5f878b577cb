#pragma once
// What a section's keys say about logging in to its server: shared by the exchange sections,
// [AutoUpdate] and [Report].

#include <string>

#include "platform/ftp_client.h"
#include "shell/section_settings.h"

struct FtpLogin {
  std::string host;
  int port = kFtpPort;
  std::string user;
  std::string password;
  FtpSessionOptions options;
};

// Reads RemoteSystem ("host" or "host:port"), SystemUser, SystemPassword, Passive, Security and
// ServerCertificate. False, with problem saying which key to change, when they ask for
// something this program will not do (an unknown Security, a pin without TLS).
bool ReadFtpLogin(const SectionSettings& section, FtpLogin& login, std::string& problem);
