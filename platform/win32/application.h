#pragma once
// The Windows program: builds the window and what TfMain is made from, then runs it from
// FormCreate through the message loop to FormDestroy.

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ftp_client.h"
#include "platform/icmp_echo.h"
#include "platform/socket.h"

// The network services of the program, made in one place.
struct PlatformServices {
  std::unique_ptr<ISocketFactory> sockets;
  std::unique_ptr<IFtpClient> ftp;
  std::unique_ptr<IIcmpEcho> icmp;
};
PlatformServices MakePlatform();

// args: the command-line arguments after the program name. Returns the exit code.
int RunExchangeAgent(HINSTANCE instance, int showCommand, const std::vector<std::string>& args);
