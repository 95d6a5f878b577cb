// Runs the agent for the scripts around the Windows build (a screenshot of its window):
//   window_tool PROGRAM FOLDER
// starts PROGRAM with FOLDER as its current folder, waits for its main window and prints the
// window's place as "x y w h"; then waits until the file FOLDER\close.now exists and closes
// the window as its close box does. Exit code: the program's, or 1 when something failed.
// Only the process started here is ever ended.

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Find {
  DWORD pid;
  HWND found = nullptr;
};

BOOL CALLBACK Match(HWND hwnd, LPARAM param) {
  auto* find = reinterpret_cast<Find*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  char cls[64] = {};
  GetClassNameA(hwnd, cls, sizeof cls);
  if (pid == find->pid && std::strcmp(cls, "TfMain") == 0 && IsWindowVisible(hwnd)) {
    find->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

int Fail(const char* what, PROCESS_INFORMATION& process) {
  std::fprintf(stderr, "window_tool: %s\n", what);
  if (process.hProcess) {
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, 10000);
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: window_tool PROGRAM FOLDER\n");
    return 2;
  }
  std::string program = argv[1], folder = argv[2];
  std::string commandLine = "\"" + program + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder.c_str(), &startup, &process))
    return Fail("the program did not start", process);

  Find find{process.dwProcessId};
  for (int i = 0; i < 600 && !find.found; ++i) {
    EnumWindows(Match, reinterpret_cast<LPARAM>(&find));
    if (!find.found) Sleep(100);
  }
  if (!find.found) return Fail("no main window appeared", process);
  RECT r{};
  GetWindowRect(find.found, &r);
  std::printf("%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
  std::fflush(stdout);

  std::string signal = folder + "\\close.now";
  for (int i = 0; i < 1200 && GetFileAttributesA(signal.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
    Sleep(100);
  PostMessageA(find.found, WM_CLOSE, 0, 0);
  if (WaitForSingleObject(process.hProcess, 30000) != WAIT_OBJECT_0)
    return Fail("the program did not end after WM_CLOSE", process);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  return static_cast<int>(code);
}
