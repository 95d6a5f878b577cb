#pragma once
// Starting outside programs on POSIX systems: execv directly, never through a shell.

#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"

class PosixProcessRunner : public IProcessRunner {
 public:
  // The program is run by its path as given (no search of PATH); each argument reaches it as
  // one argv element, exactly as passed.
  std::unique_ptr<IProcess> Start(const std::string& program,
                                  const std::vector<std::string>& args) override;
  // "/bin/sh <scriptPath>" in a session of its own, with stdin, stdout and stderr on /dev/null.
  // It is handed to init at once (double fork), so no zombie is left while we run.
  void StartHiddenScript(const std::string& scriptPath) override;
};
