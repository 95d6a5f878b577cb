#pragma once
// Starting outside programs through the Windows shell.

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"

class Win32ProcessRunner : public IProcessRunner {
 public:
  // owner gives the window that owns whatever the shell shows (asked at each start).
  explicit Win32ProcessRunner(std::function<HWND()> owner = {}) : owner_(std::move(owner)) {}

  // ShellExecuteExA with the parameter string " " + args joined by single blanks, unquoted:
  // the started program splits it by its own rules.
  std::unique_ptr<IProcess> Start(const std::string& program,
                                  const std::vector<std::string>& args) override;
  // The command interpreter runs the script hidden, without a console window; not waited for.
  void StartHiddenScript(const std::string& scriptPath) override;

  // The parameter string Start hands to the shell.
  static std::string ParameterString(const std::vector<std::string>& args);

 private:
  std::function<HWND()> owner_;
};
