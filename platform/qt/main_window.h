#pragma once
// The Qt main window: the fixed 430 x 202 layout with its components, behind IMainWindow.

#include <QAbstractScrollArea>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/log_lines.h"
#include "platform/progress_values.h"
#include "platform/window.h"

class QtTimer : public ITimer {
 public:
  explicit QtTimer(QTimer& timer) : timer_(timer) {}
  void SetEnabled(bool enabled) override;
  bool Enabled() const override { return timer_.isActive(); }

 private:
  QTimer& timer_;
};

// The progress bar as the Windows build shows it: a sunken frame around the window's face, the
// part done filled in the highlight colour; an empty bar does not pass for an edit field.
class SunkenProgressBar : public QProgressBar {
 public:
  using QProgressBar::QProgressBar;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class QtProgressBar : public IProgressBar {
 public:
  explicit QtProgressBar(QProgressBar& bar) : bar_(bar) { Apply(); }
  void SetMin(int value) override;
  void SetMax(int value) override;
  void SetPosition(int value) override;
  int Min() const override { return values_.Min(); }
  int Max() const override { return values_.Max(); }
  int Position() const override { return values_.Position(); }

 private:
  void Apply();

  QProgressBar& bar_;
  ProgressValues values_;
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

// The log list: rows of one height drawn straight from the log's lines, a plain
// single-selection list. Nothing is laid out per row, so a line added to a long log costs what
// it costs to a short one; the scroll bar counts rows, and it knows the new row as soon as it
// is added, so a one-line scroll right after sees it, as the Windows list box does. The list
// scrolls sideways as far as its widest line, which is measured once, when it is added.
class LogView : public QAbstractScrollArea {
 public:
  LogView(QWidget* parent, int rowHeight);

  void AddLine(std::string_view line);
  const LogLines& Lines() const { return lines_; }
  int RowHeight() const { return rowHeight_; }
  // The selected row, -1 for none.
  int CurrentRow() const { return current_; }
  // A row's place in the viewport.
  QRect RowRect(int row) const;
  // The width the widest line takes, its indent included.
  int WidestLine() const { return widestLine_; }

  // The tooltip: the whole log, taken from the lines when it shows.
  void SetHintToWholeLog() { hintIsWholeLog_ = true; }
  void SetShowHint(bool show) { showHint_ = show; }
  bool ShowHint() const { return showHint_; }
  std::string Hint() const;
  QString ToolTipText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  int TopRow() const;
  // Rows wholly in view; the scroll range ends where the last row is wholly in view.
  int FullRows() const { return fullRows_; }
  // Both scroll ranges, and the rows in view, from the frame's inside: the one is known before
  // the first show too, when the viewport has not been placed yet (the program logs its first
  // lines then), and the bars the ranges call for are taken off it.
  void UpdateScrollRange();
  void SetCurrent(int row);
  // The width a line takes in the list's font.
  int LineWidth(std::string_view line);
  // The scroll bars' extents, which the scroll ranges take off the view, and the sideways
  // step: asked of the style and the font once, not at every line.
  void MeasureBars();

  LogLines lines_;
  // The advances of the characters up to U+04FF (Latin and Cyrillic), -1 until first needed.
  std::array<int16_t, 0x500> advances_;
  const int rowHeight_;
  int fullRows_ = 1;
  int barWidth_ = 0, barHeight_ = 0;
  int widestLine_ = 0;
  int current_ = -1;
  bool hintIsWholeLog_ = false;
  bool showHint_ = false;
};

class QtListBox : public IListBox {
 public:
  explicit QtListBox(LogView& view) : view_(view) {}
  void AddItem(const std::string& text) override;
  void ScrollLineDown() override;
  std::vector<std::string> Items() const override { return view_.Lines().Copy(); }
  void SetHintToWholeLog() override { view_.SetHintToWholeLog(); }
  void SetShowHint(bool show) override { view_.SetShowHint(show); }

  std::string Hint() const { return view_.Hint(); }
  bool ShowHint() const { return view_.ShowHint(); }
  // Also writes every added line to standard output (for runs without a screen).
  void SetEcho(bool echo) { echo_ = echo; }

 private:
  LogView& view_;
  bool echo_ = false;
};

class QtMainWindow : public QWidget, public IMainWindow {
  Q_OBJECT

 public:
  static constexpr int kClientWidth = 430;
  static constexpr int kClientHeight = 202;
  static constexpr int kItemHeight = 13;
  // The blank left of the labels' text, as the Windows build has it.
  static constexpr int kLabelIndent = 2;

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
  bool Screenless() const override;

  // The widgets, for the front end's own use and for tests.
  QProgressBar* progressBarWidget() { return progressBar_; }
  QLabel* statusTextWidget() { return statusText_; }
  QLabel* lastLoadWidget() { return lastLoadLabel_; }
  LogView* logWidget() { return list_; }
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
  LogView* list_;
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
