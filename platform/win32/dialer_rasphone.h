#pragma once
// Dial-up through the Windows phonebook program: "rasphone.exe -d <entry>" to dial and
// "rasphone.exe -h <entry>" to hang up, started through the shell and left to run.

#include <windows.h>

#include <functional>
#include <string>

#include "platform/dialer.h"

class RasphoneDialer : public IDialer {
 public:
  // owner gives the window that owns whatever the shell shows; it is asked at each call,
  // because the dialer is made before the window exists.
  explicit RasphoneDialer(std::function<HWND()> owner = {}) : owner_(std::move(owner)) {}

  void Dial(const std::string& entry) override { Run("-d " + entry); }
  void HangUp(const std::string& entry) override { Run("-h " + entry); }
  std::string MissingProgram() const override;

 private:
  void Run(const std::string& parameters);

  std::function<HWND()> owner_;
};
