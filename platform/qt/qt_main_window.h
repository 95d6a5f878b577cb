#pragma once
// The Qt main window: the fixed 430 x 202 layout with its components, behind IMainWindow.

#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QTimer>
#include <QWidget>
#include <string>
#include <vector>

#include "platform/window.h"

class QtTimer : public ITimer {
 public:
  explicit QtTimer(QTimer& timer) : timer_(timer) {}
  void SetEnabled(bool enabled) override;
  bool Enabled() const override { return timer_.isActive(); }

 private:
  QTimer& timer_;
};

class QtProgressBar : public IProgressBar {
 public:
  explicit QtProgressBar(QProgressBar& bar) : bar_(bar) {}
  void SetMin(int value) override { bar_.setMinimum(value); }
  void SetMax(int value) override { bar_.setMaximum(value); }
  void SetPosition(int value) override { bar_.setValue(value); }
  int Min() const override { return bar_.minimum(); }
  int Max() const override { return bar_.maximum(); }
  int Position() const override { return bar_.value(); }

 private:
  QProgressBar& bar_;
};

class QtLabel : public ILabel {
 public:
  explicit QtLabel(QLabel& label) : label_(label) {}
  void SetText(const std::string& text) override;
  std::string Text() const override { return text_; }

 private:
  QLabel& label_;
  std::string text_;  // the bytes as given, whatever their encoding
};

// The log list. Rows are laid out as soon as they are added, so a one-line scroll right after
// an addition sees the new row, as the Windows list box does.
class LogListWidget : public QListWidget {
 public:
  explicit LogListWidget(QWidget* parent) : QListWidget(parent) {}
  void LayOutNow() {
    executeDelayedItemsLayout();
    updateGeometries();
  }
};

class QtListBox : public IListBox {
 public:
  explicit QtListBox(LogListWidget& list) : list_(list) {}
  void AddItem(const std::string& text) override;
  void ScrollLineDown() override;
  std::vector<std::string> Items() const override { return items_; }
  void SetHint(const std::string& text) override;
  void SetShowHint(bool show) override;

  const std::string& Hint() const { return hint_; }
  bool ShowHint() const { return showHint_; }
  // Also writes every added line to standard output (for runs without a screen).
  void SetEcho(bool echo) { echo_ = echo; }

 private:
  void ApplyHint();

  LogListWidget& list_;
  std::vector<std::string> items_;
  std::string hint_;
  bool showHint_ = false;
  bool echo_ = false;
};

class QtMainWindow : public QWidget, public IMainWindow {
  Q_OBJECT

 public:
  static constexpr int kClientWidth = 430;
  static constexpr int kClientHeight = 202;
  static constexpr int kItemHeight = 13;

  explicit QtMainWindow(QWidget* parent = nullptr);
  ~QtMainWindow() override;

  ITimer& Timer() override { return timer_; }
  IProgressBar& ProgressBar() override { return progress_; }
  IListBox& Log() override { return log_; }
  ILabel& StatusText() override { return status_; }
  ILabel& LastLoad() override { return lastLoad_; }

  void SetEvents(IWindowEvents* events) override { events_ = events; }
  void SetCaption(const std::string& caption) override;
  std::string Caption() const override { return caption_; }
  void SetTop(int top) override { move(x(), top); }
  void SetLeft(int left) override { move(left, y()); }
  int Top() const override { return y(); }
  int Left() const override { return x(); }

  void ProcessMessages() override;
  bool Terminated() const override { return terminated_; }
  void Close() override { RequestTermination(); }

  // The widgets, for the front end's own use and for tests.
  QProgressBar* progressBarWidget() { return progressBar_; }
  QLabel* statusTextWidget() { return statusText_; }
  QLabel* lastLoadWidget() { return lastLoadLabel_; }
  LogListWidget* logWidget() { return list_; }
  QTimer* pingTimer() { return &pingTimer_; }
  QtListBox& LogBox() { return log_; }

  // The message loop, until the application is told to terminate (at once when it already
  // has been).
  void RunMessageLoop();

  // What closing the window does: the application is told to terminate, and the message loop
  // ends as soon as no handler of ours is running any more.
  void RequestTermination();

 signals:
  // Emitted once, when the application is told to terminate.
  void terminationRequested();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Runs one of the core's handlers; ends the loop afterwards if a close came in meanwhile.
  template <typename F>
  void RunHandler(F&& handler);

  QTimer pingTimer_;
  QProgressBar* progressBar_;
  QLabel* statusText_;
  LogListWidget* list_;
  QLabel* lastLoadLabel_;

  QtTimer timer_;
  QtProgressBar progress_;
  QtListBox log_;
  QtLabel status_;
  QtLabel lastLoad_;

  IWindowEvents* events_ = nullptr;
  std::string caption_;
  bool terminated_ = false;
  int handlerDepth_ = 0;
  bool loopRunning_ = false;
};
