#include "platform/win32/process_runner.h"

#include <shellapi.h>

#include <string>

#include "platform/win32/close_signal.h"
#include "platform/win32/system_message.h"
#include "platform/win32/unique_handle.h"

namespace {

class Win32Process : public IProcess {
 public:
  explicit Win32Process(UniqueKernelHandle process, std::string startError = {})
      : process_(std::move(process)), startError_(std::move(startError)) {}

  bool StillActive() override {
    // A failed query leaves the code at 0, so no handle or a lost one reads as ended.
    DWORD code = 0;
    if (process_ && GetExitCodeProcess(process_.get(), &code) && code != STILL_ACTIVE)
      exitCode_ = static_cast<int>(code);
    return code == STILL_ACTIVE;
  }

  bool WaitForEnd() override {
    if (!process_) return true;
    for (;;) {
      if (!StillActive()) return true;
      const WaitOutcome outcome = WaitForHandleOrClose(process_.get(), -1);
      // Ended together with the close: it has ended.
      if (outcome == WaitOutcome::Closed) return !StillActive();
    }
  }

  std::string StartError() const override { return startError_; }
  int ExitCode() const override { return exitCode_; }

 private:
  UniqueKernelHandle process_;
  std::string startError_;
  int exitCode_ = -1;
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
  // No box of the shell's own for a program that cannot be started: nobody may be there to
  // close it, and the caller reports the reason.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  info.hwnd = owner_ ? owner_() : nullptr;
  info.lpFile = program.c_str();
  info.lpParameters = parameters.c_str();
  info.lpDirectory = "";
  info.nShow = SW_SHOWNORMAL;
  // A process without a handle is never active.
  if (!ShellExecuteExA(&info))
    return std::make_unique<Win32Process>(UniqueKernelHandle(), SystemMessage(GetLastError()));
  // Owned before anything can throw, so a failed allocation does not leak it.
  UniqueKernelHandle process(info.hProcess);
  return std::make_unique<Win32Process>(std::move(process));
}

void Win32ProcessRunner::StartHiddenScript(const std::string& scriptPath) {
  // The interpreter expands %...% in its command line and splits it at & ( ) outside quotes,
  // so only the script's file name stands there, in quotes that stay after the interpreter has
  // taken off the outer pair; the folder, whatever its name, is given as the current one.
  const size_t cut = scriptPath.find_last_of("\\/");
  if (cut == std::string::npos) return;
  const std::string folder = scriptPath.substr(0, cut + 1);
  char systemFolder[MAX_PATH];
  const UINT length = GetSystemDirectoryA(systemFolder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  const std::string interpreter = std::string(systemFolder) + "\\cmd.exe";
  std::string commandLine = "cmd.exe /d /c \"\"" + scriptPath.substr(cut + 1) + "\"\"";

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION started{};
  // Out of the program's job where that is allowed, so that a scheduler that ends the job with
  // the program does not end the script too; a job that allows no breakaway keeps it.
  const DWORD flags = CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP;
  bool ok = CreateProcessA(interpreter.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                           flags | CREATE_BREAKAWAY_FROM_JOB, nullptr, folder.c_str(), &startup,
                           &started);
  if (!ok)
    ok = CreateProcessA(interpreter.c_str(), commandLine.data(), nullptr, nullptr, FALSE, flags,
                        nullptr, folder.c_str(), &startup, &started);
  // Not waited for; the result is not examined (a script that did not start changes nothing).
  if (ok) {
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
  }
}
