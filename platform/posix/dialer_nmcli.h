#pragma once
// Dial-up through NetworkManager: "nmcli connection up|down id <entry>", started and left to
// run; the entry name is one argument, never seen by a shell.

#include <string>

#include "platform/dialer.h"
#include "platform/process.h"

class PosixDialer : public IDialer {
 public:
  // nmcli is looked up once, in the usual places; processes starts it.
  explicit PosixDialer(IProcessRunner& processes, std::string nmcliPath = "");

  void Dial(const std::string& entry) override;
  void HangUp(const std::string& entry) override;
  std::string MissingProgram() const override;

  const std::string& NmcliPath() const { return nmcli_; }

 private:
  void Run(const char* action, const std::string& entry);

  IProcessRunner& processes_;
  std::string nmcli_;
};
