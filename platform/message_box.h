#pragma once
// The modal boxes the program shows. Owned by the main window, implemented by each front end.
//
// Every box gives way to a close request (the window closed, SIGTERM, WM_CLOSE, the session
// ending): a box open at that moment is answered at once with its safe button, and a box asked
// for once the application has been told to terminate is answered so without being shown. The
// safe buttons: OK for the error box, Cancel for both questions.
//
// A box can also be given a time limit: a run nobody watches must not wait for a person who is
// not there. When the limit passes, the box answers itself with its safe button, as a close
// request would, and shows the seconds left meanwhile.

#include <string>

// How long one box waits for a person.
struct BoxWait {
  int seconds = 0;  // 0: as long as it takes
  // The line shown under the box's text while the seconds run, "%d" standing for the seconds
  // left. Empty: the box's own words.
  std::string countdown;
  // Set by the box: it answered itself because the time ran out.
  bool answeredItself = false;
};

// The countdown line for the seconds left: every "%d" in the pattern replaced (no printf: the
// pattern comes from the message catalog).
std::string CountdownText(const std::string& pattern, int secondsLeft);

class IMessageBoxes {
 public:
  virtual ~IMessageBoxes() = default;
  // The framework's standard error box: the application title as caption, an error icon, OK.
  // The text arrives already in its final form (full-stop rule applied by the caller).
  virtual void ShowError(const std::string& text, BoxWait& wait) = 0;
  // Retry/Cancel, empty title, no icon. False only for Cancel; any other outcome is Retry.
  virtual bool AskRetry(const std::string& text, BoxWait& wait) = 0;
  // OK/Cancel warning confirmation, caption "Warning", centred, OK default, Esc and the close
  // box answer Cancel.
  virtual bool ConfirmWarning(const std::string& text, BoxWait& wait) = 0;

  // The same boxes for callers that set no time limit of their own (the window's run sets it
  // for every box of the run, see TfMain::Boxes).
  void ShowError(const std::string& text) {
    BoxWait wait;
    ShowError(text, wait);
  }
  bool AskRetry(const std::string& text) {
    BoxWait wait;
    return AskRetry(text, wait);
  }
  bool ConfirmWarning(const std::string& text) {
    BoxWait wait;
    return ConfirmWarning(text, wait);
  }
};
