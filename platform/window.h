#pragma once
// The main window as the core sees it: the components it owns, its placement and the
// framework services the core relies on (pending-message processing, the termination flag).
// Implemented by the Qt front end and by the Win32 front end.

#include <string>
#include <vector>

class ITimer {
 public:
  virtual ~ITimer() = default;
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool Enabled() const = 0;
};

class IProgressBar {
 public:
  virtual ~IProgressBar() = default;
  virtual void SetMin(int value) = 0;
  virtual void SetMax(int value) = 0;
  virtual void SetPosition(int value) = 0;
  virtual int Min() const = 0;
  virtual int Max() const = 0;
  virtual int Position() const = 0;
};

class ILabel {
 public:
  virtual ~ILabel() = default;
  virtual void SetText(const std::string& text) = 0;
  virtual std::string Text() const = 0;
};

class IListBox {
 public:
  virtual ~IListBox() = default;
  virtual void AddItem(const std::string& text) = 0;
  // The vertical-scroll request for one line down (not "scroll to the end").
  virtual void ScrollLineDown() = 0;
  // Every line, oldest first: a copy made at each call.
  virtual std::vector<std::string> Items() const = 0;
  // Makes the hint the whole log, every line followed by CR LF. The list takes that text from
  // the lines it holds when the tooltip shows, so no copy of the log is made before, and lines
  // added meanwhile are in it.
  virtual void SetHintToWholeLog() = 0;
  virtual void SetShowHint(bool show) = 0;
};

// The core's handlers that the window framework calls.
class IWindowEvents {
 public:
  virtual ~IWindowEvents() = default;
  virtual void OnTimer() = 0;
  virtual void OnLogMouseMove() = 0;
};

class IMainWindow {
 public:
  virtual ~IMainWindow() = default;

  virtual ITimer& Timer() = 0;
  virtual IProgressBar& ProgressBar() = 0;
  virtual IListBox& Log() = 0;
  virtual ILabel& StatusText() = 0;
  virtual ILabel& LastLoad() = 0;

  virtual void SetEvents(IWindowEvents* events) = 0;
  virtual void SetCaption(const std::string& caption) = 0;
  virtual std::string Caption() const = 0;
  virtual void SetTop(int top) = 0;
  virtual void SetLeft(int left) = 0;
  virtual int Top() const = 0;
  virtual int Left() const = 0;

  // Handles every window message that is waiting, then returns.
  virtual void ProcessMessages() = 0;
  // True once the application has been told to terminate (the window was closed).
  virtual bool Terminated() const = 0;
  // Asks the window to close as if the user had closed it.
  virtual void Close() = 0;
  // True when no screen shows the window (Qt's offscreen platform): nobody can read a box.
  virtual bool Screenless() const { return false; }
};
