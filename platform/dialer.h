#pragma once
// Dials or hangs up a named dial-up connection by starting the system's dialer and returning at
// once; whether it worked is left to the reachability probe.

#include <string>

class IDialer {
 public:
  virtual ~IDialer() = default;
  virtual void Dial(const std::string& entry) = 0;
  virtual void HangUp(const std::string& entry) = 0;
  // Empty when the system's dialer program can be started; else that program's name, so that
  // the log can say what to install.
  virtual std::string MissingProgram() const = 0;
};
