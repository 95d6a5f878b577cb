#pragma once
// The real ExchangeAgent.exe in a program folder of its own, with a stand-in rasphone.exe
// beside it, for the tests that run it under Wine. Only the process started here is ever ended.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/fakes/temp_dir.h"
#include "tests/win32/wine_paths.h"

#if !defined(EA_AGENT_EXE) || !defined(EA_AGENT_LANGUAGE_INI) || !defined(EA_PROBE_CHILD)
#error "EA_AGENT_EXE, EA_AGENT_LANGUAGE_INI and EA_PROBE_CHILD must name the build's files"
#endif

namespace agent_run {

// A visible top-level window of the process, of the window class `cls`.
struct FindWindowOf {
  DWORD pid;
  const char* cls;
  HWND found = nullptr;
};

inline BOOL CALLBACK MatchWindow(HWND hwnd, LPARAM param) {
  auto* find = reinterpret_cast<FindWindowOf*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  char cls[64] = {};
  GetClassNameA(hwnd, cls, sizeof cls);
  if (pid == find->pid && std::string(cls) == find->cls && IsWindowVisible(hwnd)) {
    find->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

// True once the window's thread answers a message sent to it within 5 s: for a modal box that
// is visible, its thread is then in the box's own message loop, past the layout.
inline bool AnswersMessages(HWND window) {
  DWORD_PTR result = 0;
  return SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &result) != 0;
}

inline std::string Profile(const std::string& file, const char* section, const char* key) {
  char value[2048] = {};
  GetPrivateProfileStringA(section, key, "<missing>", value, sizeof value, file.c_str());
  return value;
}

inline size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The database folder of the sections that the tests write for the program folder `folder`.
inline std::string Database(const std::string& folder) { return folder + "\\db\\"; }

// A section whose package waits from an earlier run.
inline std::string Waiting(const std::string& folder, const std::string& name,
                           const std::string& package) {
  return "[" + name + "]\r\nSectionName=" + name + "\r\nToFile=" + folder + "\\" + package +
         "\r\nPathToDB=" + Database(folder) + "\r\nNeedLoad=1\r\n";
}

// A section that downloads /out/r.zip from the server on 127.0.0.1:port.
inline std::string Remote(const std::string& folder, int port, const std::string& keys = "") {
  return "[R]\r\nSectionName=R\r\nRemoteSystem=127.0.0.1:" + std::to_string(port) +
         "\r\nSystemUser=u\r\nSystemPassword=p\r\nFromFile=/out/r.zip\r\nToFile=" + folder +
         "\\r.zip\r\nPathToDB=" + Database(folder) + "\r\n" + keys;
}

// A program folder with the agent, its language.ini and a stand-in rasphone.exe.
class AgentRun : public ::testing::Test {
 protected:
  void SetUp() override {
    exe = dir.File("ExchangeAgent.exe");
    ASSERT_TRUE(CopyFileA(BuildFile(EA_AGENT_EXE).c_str(), exe.c_str(), FALSE));
    ASSERT_TRUE(CopyFileA(BuildFile(EA_AGENT_LANGUAGE_INI).c_str(),
                          dir.File("language.ini").c_str(), FALSE));
    ASSERT_TRUE(
        CopyFileA(BuildFile(EA_PROBE_CHILD).c_str(), dir.File("rasphone.exe").c_str(), FALSE));
  }

  void TearDown() override {
    if (process.hProcess) {
      if (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, 10000);
      }
      CloseHandle(process.hProcess);
      CloseHandle(process.hThread);
    }
  }

  // Starts the agent from its folder (so the shell finds the stand-in rasphone.exe there).
  void Start(const std::string& arguments) {
    std::string commandLine = "\"" + exe + "\" " + arguments;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    ASSERT_TRUE(CreateProcessA(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               dir.Path().c_str(), &startup, &process));
  }

  // The first visible window of the class within a minute; null when none came.
  HWND WaitForWindow(const char* cls = "TfMain") {
    FindWindowOf find{process.dwProcessId, cls};
    WaitFor(
        [&] {
          EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&find));
          return find.found != nullptr;
        },
        60000);
    return find.found;
  }

  // What the stand-in rasphone.exe was given, once it has been started twice (dial, hang-up)
  // or after 30 s.
  std::string DiallerCalls() {
    std::string calls;
    WaitFor(
        [&] {
          calls = ReadFileBytes(dir.File("rasphone.exe.out"));
          return Count(calls, "\n") >= 2;
        },
        30000);
    return calls;
  }

  // The program folder as the sections name it: without its trailing backslash.
  std::string Folder() const {
    const std::string& path = dir.Path();
    return path.back() == '\\' ? path.substr(0, path.size() - 1) : path;
  }

  // The database folder with its syslog, and the stand-in 1C beside the program.
  void AddDatabaseAndOneC() {
    ASSERT_TRUE(CreateDirectoryA(Database(Folder()).c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA((Database(Folder()) + "syslog").c_str(), nullptr));
    ASSERT_TRUE(CopyFileA(BuildFile(EA_PROBE_CHILD).c_str(), dir.File("1cv8.exe").c_str(), FALSE));
  }

  TempDir dir;
  std::string exe;
  PROCESS_INFORMATION process{};
};

}  // namespace agent_run
