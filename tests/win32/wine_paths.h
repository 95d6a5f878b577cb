#pragma once
// Small helpers of the Windows tests that run under Wine.

#include <windows.h>

#include <functional>
#include <string>

// The Windows path of a file of the build tree: Wine shows the host's "/" as drive Z:.
inline std::string BuildFile(const std::string& unixPath) {
  std::string path = "Z:" + unixPath;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// Polls done() every 25 ms until it holds or deadlineMs have passed; true when it held.
inline bool WaitFor(const std::function<bool()>& done, DWORD deadlineMs) {
  DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > deadlineMs) return false;
    Sleep(25);
  }
  return true;
}
