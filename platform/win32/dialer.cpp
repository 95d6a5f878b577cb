#include "platform/win32/dialer_rasphone.h"

#include <shellapi.h>

namespace {
const char kRasphone[] = "rasphone.exe";
}  // namespace

std::string RasphoneDialer::MissingProgram() const {
  // The search the shell makes for a bare name: the program's folder, the current one, the
  // system folders, PATH.
  char found[MAX_PATH];
  return SearchPathA(nullptr, kRasphone, nullptr, MAX_PATH, found, nullptr) != 0 ? std::string()
                                                                                 : kRasphone;
}

void RasphoneDialer::Run(const std::string& parameters) {
  SHELLEXECUTEINFOA info{};
  info.cbSize = sizeof info;
  info.hwnd = owner_ ? owner_() : nullptr;
  info.lpFile = kRasphone;  // found on the system's search path
  info.lpParameters = parameters.c_str();
  info.lpDirectory = "";
  info.nShow = SW_SHOWNORMAL;
  // Whether the line comes up is for the reachability probe to find out.
  ShellExecuteExA(&info);
}
