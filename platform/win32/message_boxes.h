#pragma once
// The program's modal boxes, owned by the main window (MessageBoxA, ANSI text).

#include <windows.h>

#include <string>

#include "platform/message_box.h"
#include "platform/win32/main_window.h"

class Win32MessageBoxes : public IMessageBoxes {
 public:
  static constexpr const char* kApplicationTitle = "Exchange Agent";
  static constexpr const char* kWarningCaption = "Warning";

  explicit Win32MessageBoxes(Win32MainWindow& window);

  void ShowError(const std::string& text) override;
  bool AskRetry(const std::string& text) override;
  bool ConfirmWarning(const std::string& text) override;

 private:
  Win32MainWindow& window_;
  // The open confirmation, so that a close request can answer it with Cancel.
  HWND openConfirmation_ = nullptr;
};
