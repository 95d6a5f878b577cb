#pragma once
// Starting outside programs and waiting for them.

#include <memory>
#include <string>
#include <vector>

class IProcess {
 public:
  virtual ~IProcess() = default;
  // True while the process runs; false once it has ended or when it never started.
  virtual bool StillActive() = 0;
  // Waits until the process has ended, woken by its end itself (no polling), handling the
  // window's messages meanwhile; gives up when a close is requested and leaves the process
  // running. True when it has ended, false when the close came first.
  virtual bool WaitForEnd() = 0;
  // Empty when the program was started; otherwise why it could not be, in the system's own
  // words (a missing file, no permission...).
  virtual std::string StartError() const = 0;
  // The exit code of a process that has ended (as StillActive() last found it); -1 while it
  // runs, when it never started, or when the system cannot tell.
  virtual int ExitCode() const { return -1; }
};

class IProcessRunner {
 public:
  virtual ~IProcessRunner() = default;
  // Starts program with args and returns at once. A start that fails raises nothing: the
  // returned process is never active and tells the reason (StartError). On Windows the arguments
  // are joined after one blank, unquoted, into the shell's parameter string; elsewhere each is
  // passed as it is, without a shell, so no value can be split or interpreted.
  virtual std::unique_ptr<IProcess> Start(const std::string& program,
                                          const std::vector<std::string>& args) = 0;
  // Starts a script detached and hidden (no window, no terminal, no output) without waiting.
  virtual void StartHiddenScript(const std::string& scriptPath) = 0;
};
