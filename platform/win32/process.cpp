#include "platform/win32/process_runner.h"

#include <shellapi.h>

namespace {

class Win32Process : public IProcess {
 public:
  explicit Win32Process(HANDLE process) : process_(process) {}
  ~Win32Process() override {
    if (process_) CloseHandle(process_);
  }
  Win32Process(const Win32Process&) = delete;
  Win32Process& operator=(const Win32Process&) = delete;

  bool StillActive() override {
    // A failed query leaves the code at 0, so no handle or a lost one reads as ended.
    DWORD code = 0;
    if (process_) GetExitCodeProcess(process_, &code);
    return code == STILL_ACTIVE;
  }

 private:
  HANDLE process_;
};

}  // namespace

std::string Win32ProcessRunner::ParameterString(const std::vector<std::string>& args) {
  std::string parameters;
  for (const auto& a : args) parameters += " " + a;
  return parameters;
}

std::unique_ptr<IProcess> Win32ProcessRunner::Start(const std::string& program,
                                                    const std::vector<std::string>& args) {
  const std::string parameters = ParameterString(args);
  SHELLEXECUTEINFOA info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.hwnd = owner_ ? owner_() : nullptr;
  info.lpFile = program.c_str();
  info.lpParameters = parameters.c_str();
  info.lpDirectory = "";
  info.nShow = SW_SHOWNORMAL;
  // The result is not examined: a start that failed leaves no handle, and a process without
  // one is never active.
  if (!ShellExecuteExA(&info)) info.hProcess = nullptr;
  return std::make_unique<Win32Process>(info.hProcess);
}

void Win32ProcessRunner::StartHiddenScript(const std::string& scriptPath) {
  // Quoted, so a folder with blanks cannot make the system start a different program
  // ("C:\Program Files\..." tried as "C:\Program").
  const std::string commandLine = "\"" + scriptPath + "\"";
  WinExec(commandLine.c_str(), SW_HIDE);
}

void Win32ProcessRunner::Sleep(int milliseconds) {
  if (milliseconds > 0) ::Sleep(static_cast<DWORD>(milliseconds));
}
