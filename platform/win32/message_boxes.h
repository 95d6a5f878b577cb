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

  using IMessageBoxes::AskRetry;
  using IMessageBoxes::ConfirmWarning;
  using IMessageBoxes::ShowError;
  void ShowError(const std::string& text, BoxWait& wait) override;
  bool AskRetry(const std::string& text, BoxWait& wait) override;
  bool ConfirmWarning(const std::string& text, BoxWait& wait) override;

  // One box on the screen, from its creation to its answer (boxes nest: a box's own message
  // loop may run a handler that opens another).
  struct OpenBox {
    int safeAnswer = IDCANCEL;  // what a close request answers for it
    bool centre = false;        // placed in the middle of the screen as it first shows
    HWND hwnd = nullptr;        // known once the box has been created
    OpenBox* outer = nullptr;
    // With a time limit: the box's text, its countdown, the seconds left and the timer that
    // counts them.
    const std::string* text = nullptr;
    BoxWait* wait = nullptr;
    int secondsLeft = 0;
    UINT_PTR timer = 0;
  };

 private:
  // Shows the box, or answers `safe` for it once the application has been told to terminate
  // or the wait's time has run out.
  int Show(const std::string& text, const char* caption, UINT style, int safe, bool centre,
           BoxWait& wait);

  Win32MainWindow& window_;
};
