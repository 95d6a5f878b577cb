#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/win32/application.h"

// The parameters named as windows.h declares them.
int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE /*hPrevInstance*/, LPSTR /*lpCmdLine*/,
                   int nShowCmd) {
  // The runtime's ANSI split of the command line: quotes removed as the platform does it.
  std::vector<std::string> args;
  for (int i = 1; i < __argc; ++i) args.emplace_back(__argv[i]);
  return RunExchangeAgent(hInstance, nShowCmd, args);
}
