// A stand-in for the programs the agent starts (rasphone.exe, 1C:Enterprise): it appends the
// command line it was given, as one CR LF line, to its own path followed by ".out", then
// stays until the event named by EA_PROBE_HOLD is set (at most a minute; not at all without
// it) and exits with code 7.

#include <windows.h>

#include <cstdlib>
#include <string>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string out = std::string(path) + ".out";
  std::string line = std::string(GetCommandLineA()) + "\r\n";
  HANDLE file = CreateFileA(out.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
  }
  if (const char* hold = std::getenv("EA_PROBE_HOLD")) {
    if (HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, hold)) {
      WaitForSingleObject(event, 60000);
      CloseHandle(event);
    }
  }
  return 7;
}
