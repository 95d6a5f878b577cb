#pragma once
// The program's modal boxes as Qt message boxes.

#include <string>

#include "platform/message_box.h"

class QtMainWindow;

class QtMessageBoxes : public IMessageBoxes {
 public:
  explicit QtMessageBoxes(QtMainWindow& window) : window_(window) {}

  void ShowError(const std::string& text) override;
  bool AskRetry(const std::string& text) override;
  bool ConfirmWarning(const std::string& text) override;

  // Also writes every error box's text to standard error (for runs without a screen).
  void SetEcho(bool echo) { echo_ = echo; }

 private:
  QtMainWindow& window_;
  bool echo_ = false;
};

// The application title: the error box's caption and the name the system shows for the program.
extern const char kApplicationTitle[];
