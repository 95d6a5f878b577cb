#include "platform/win32/dialer_rasphone.h"

#include <shellapi.h>

void RasphoneDialer::Run(const std::string& parameters) {
  SHELLEXECUTEINFOA info{};
  info.cbSize = sizeof info;
  info.hwnd = owner_ ? owner_() : nullptr;
  info.lpFile = "rasphone.exe";  // found on the system's search path
  info.lpParameters = parameters.c_str();
  info.lpDirectory = "";
  info.nShow = SW_SHOWNORMAL;
  // Whether the line comes up is for the reachability probe to find out.
  ShellExecuteExA(&info);
}
