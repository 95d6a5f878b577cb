#pragma once
// The main window with plain Win32 controls: progress bar docked at the top, the status line
// under it, the log list filling the middle and the LastLoad line at the bottom, in a fixed
// 430 x 202 client area. It also stands in for the application object: the message loop,
// pending-message processing and the "told to terminate" flag live here.

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/log_lines.h"
#include "platform/progress_values.h"
#include "platform/window.h"

class Win32MainWindow : public IMainWindow {
 public:
  static constexpr int kClientWidth = 430;
  static constexpr int kClientHeight = 202;
  static constexpr int kProgressHeight = 33;
  static constexpr int kLabelHeight = 20;
  static constexpr int kLogItemHeight = 13;
  static constexpr UINT kTimerInterval = 1000;
  static constexpr const char* kClassName = "TfMain";

  // Builds the window, hidden, with all its components; the timer runs from here on. icon
  // and smallIcon may be null (the system's default application icon is used then); they stay
  // the caller's, to be destroyed only after the window.
  Win32MainWindow(HINSTANCE instance, HICON icon, HICON smallIcon = nullptr);
  ~Win32MainWindow() override;
  Win32MainWindow(const Win32MainWindow&) = delete;
  Win32MainWindow& operator=(const Win32MainWindow&) = delete;

  HWND Handle() const { return hwnd_; }
  HWND ProgressHandle() const { return progress_.hwnd; }
  HWND StatusHandle() const { return status_.hwnd; }
  HWND ListHandle() const { return list_.hwnd; }
  HWND LastLoadHandle() const { return lastLoad_.hwnd; }
  HWND TooltipHandle() const { return list_.tooltip; }

  // Handles messages until the application is told to terminate; a close request that
  // arrives inside a handler ends the loop once that handler has returned.
  void RunMessageLoop();
  // What runs once at the end (the window's destroy handler): after the loop, or at once when
  // the session ends while no handler runs, since Windows may end the process right after.
  void SetOnShutdown(std::function<void()> handler) { onShutdown_ = std::move(handler); }
  void Shutdown();
  // Runs code of the program's own outside the loop (the create handler) as a running handler:
  // a session that ends meanwhile waits for it like for an event handler.
  void RunAsHandler(const std::function<void()>& handler);
  // Called each time the application is told to terminate (lets an open box give way).
  void AddTerminateListener(std::function<void()> listener);

  // IMainWindow
  ITimer& Timer() override { return timer_; }
  IProgressBar& ProgressBar() override { return progress_; }
  IListBox& Log() override { return list_; }
  ILabel& StatusText() override { return status_; }
  ILabel& LastLoad() override { return lastLoad_; }
  void SetEvents(IWindowEvents* events) override { events_ = events; }
  void SetCaption(const std::string& caption) override;
  std::string Caption() const override;
  void SetTop(int top) override;
  void SetLeft(int left) override;
  int Top() const override;
  int Left() const override;
  void ProcessMessages() override;
  bool Terminated() const override { return terminated_; }
  void Close() override { Terminate(); }

 private:
  struct TimerPart : ITimer {
    HWND owner = nullptr;
    bool enabled = false;
    void SetEnabled(bool on) override;
    bool Enabled() const override { return enabled; }
  };
  struct ProgressPart : IProgressBar {
    HWND hwnd = nullptr;
    ProgressValues values;
    void SetMin(int value) override;
    void SetMax(int value) override;
    void SetPosition(int value) override;
    int Min() const override { return values.Min(); }
    int Max() const override { return values.Max(); }
    int Position() const override { return values.Position(); }
    void Apply();
  };
  struct LabelPart : ILabel {
    HWND hwnd = nullptr;
    void SetText(const std::string& text) override;
    std::string Text() const override;
  };
  // A list box without data of its own (the lines are drawn from `lines`), so a line costs
  // its bytes once and adding one never moves the others.
  struct ListPart : IListBox {
    HWND hwnd = nullptr;
    HWND tooltip = nullptr;
    LogLines lines;
    bool hintIsWholeLog = false;
    size_t linesInTip = 0;  // the lines the tooltip was last asked to show
    // The lines are measured in the list's font as they come, on a device context of their own
    // (made once); the list scrolls sideways as far as the widest of them.
    HDC measure = nullptr;
    int widest = 0;
    void AddItem(const std::string& text) override;
    void ScrollLineDown() override;
    std::vector<std::string> Items() const override { return lines.Copy(); }
    void SetHintToWholeLog() override;
    void SetShowHint(bool show) override;
    const char* HintText() const;
    void Draw(const DRAWITEMSTRUCT& item) const;
  };

  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK ListProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                   UINT_PTR id, DWORD_PTR self);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void Build(HINSTANCE instance, HICON icon, HICON smallIcon);
  void CreateComponents(HINSTANCE instance);
  // Takes the window and the fonts down; safe on a half-built window.
  void Destroy();
  void Terminate();
  // Runs one of the core's handlers; the depth tells whether one is running.
  void RunHandler(void (IWindowEvents::*handler)());
  void MoveTo(int left, int top);

  HWND hwnd_ = nullptr;
  HFONT formFont_ = nullptr;
  HFONT labelFont_ = nullptr;
  TimerPart timer_;
  ProgressPart progress_;
  LabelPart status_;
  ListPart list_;
  LabelPart lastLoad_;
  IWindowEvents* events_ = nullptr;
  bool terminated_ = false;
  bool shutDown_ = false;
  int handlerDepth_ = 0;
  std::function<void()> onShutdown_;
  std::vector<std::function<void()>> terminateListeners_;
};
