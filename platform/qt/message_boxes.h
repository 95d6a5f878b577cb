#pragma once
// The program's modal boxes as Qt message boxes.

#include <QMessageBox>
#include <string>

#include "platform/message_box.h"

class QtMainWindow;

class QtMessageBoxes : public IMessageBoxes {
 public:
  explicit QtMessageBoxes(QtMainWindow& window) : window_(window) {}

  using IMessageBoxes::AskRetry;
  using IMessageBoxes::ConfirmWarning;
  using IMessageBoxes::ShowError;
  void ShowError(const std::string& text, BoxWait& wait) override;
  bool AskRetry(const std::string& text, BoxWait& wait) override;
  bool ConfirmWarning(const std::string& text, BoxWait& wait) override;

  // Also writes the text of every box shown to standard error (for runs without a screen).
  void SetEcho(bool echo) { echo_ = echo; }

 private:
  // Shows the box and waits for its answer, or answers `safe` for it once the application has
  // been told to terminate or the wait's time has run out. text: the box's text as given, for
  // the echo.
  QMessageBox::StandardButton Run(QMessageBox& box, const std::string& text,
                                  QMessageBox::StandardButton safe, BoxWait& wait);

  QtMainWindow& window_;
  bool echo_ = false;
};

// The application title: the error box's caption and the name the system shows for the program.
extern const char kApplicationTitle[];
