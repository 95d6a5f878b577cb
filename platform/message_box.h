#pragma once
// The modal boxes the program shows. Owned by the main window, implemented by each front end.
//
// Every box gives way to a close request (the window closed, SIGTERM, WM_CLOSE, the session
// ending): a box open at that moment is answered at once with its safe button, and a box asked
// for once the application has been told to terminate is answered so without being shown. The
// safe buttons: OK for the error box, Cancel for both questions.

#include <string>

class IMessageBoxes {
 public:
  virtual ~IMessageBoxes() = default;
  // The framework's standard error box: the application title as caption, an error icon, OK.
  // The text arrives already in its final form (full-stop rule applied by the caller).
  virtual void ShowError(const std::string& text) = 0;
  // Retry/Cancel, empty title, no icon. False only for Cancel; any other outcome is Retry.
  virtual bool AskRetry(const std::string& text) = 0;
  // OK/Cancel warning confirmation, caption "Warning", centred, OK default, Esc and the close
  // box answer Cancel.
  virtual bool ConfirmWarning(const std::string& text) = 0;
};
