// The Qt main window and message boxes on the offscreen platform.
#include <gtest/gtest.h>

#include <chrono>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/qt/application.h"
#include "platform/qt/main_window.h"
#include "platform/qt/message_boxes.h"
#include "tests/fakes/fakes.h"
#include "tests/fakes/progress_cases.h"

namespace {

// A TfMain on the real Qt window, everything else faked, in a temporary program folder.
struct QtMain {
  explicit QtMain(const std::string& languageText = "") {
    if (!languageText.empty()) WriteFileBytes(dir.File("language.ini"), languageText);
    WriteFileBytes(dir.File("config.ini"), "[General]\r\n");
    main = std::make_unique<TfMain>(TfMainDeps{
        window, boxes, dialer, ftp, icmp, processes, forms, dir.File("exchange-agent"), {}});
    window.SetEvents(main.get());
  }
  TempDir dir;
  QtMainWindow window;
  FakeBoxes boxes;
  FakeDialer dialer;
  FakeFtp ftp;
  FakeIcmp icmp;
  FakeProcessRunner processes;
  RegionalForms forms;
  std::unique_ptr<TfMain> main;
};

class CountingEvents : public IWindowEvents {
 public:
  void OnTimer() override {
    ++ticks;
    if (onTimer) onTimer();
  }
  void OnLogMouseMove() override { ++mouseMoves; }
  int ticks = 0, mouseMoves = 0;
  std::function<void()> onTimer;
};

// Processes events until done() holds or about 5 s have passed.
bool SpinUntil(const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < 5000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

// Runs act on the first message box that comes up, from inside its own modal loop.
// The returned poller may be deleted to give up waiting.
QTimer* WhenBoxOpens(std::function<void(QMessageBox&)> act) {
  auto* poll = new QTimer;
  poll->setInterval(10);
  QObject::connect(poll, &QTimer::timeout, [poll, act] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      poll->stop();
      poll->deleteLater();
      act(*box);
    }
  });
  poll->start();
  return poll;
}

void PressKey(QWidget& target, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QCoreApplication::sendEvent(&target, &press);
}

TEST(QtMainWindow, LayoutOfEveryComponent) {
  QtMainWindow w;
  EXPECT_EQ(w.size(), QSize(430, 202));
  EXPECT_EQ(w.minimumSize(), QSize(430, 202));
  EXPECT_EQ(w.maximumSize(), QSize(430, 202));
  EXPECT_EQ(w.backgroundRole(), QPalette::Button);
  EXPECT_TRUE(w.autoFillBackground());
  EXPECT_EQ(w.font().family(), "MS Sans Serif");  // as requested; the system may substitute
  EXPECT_EQ(w.font().pointSize(), 8);
  EXPECT_FALSE(w.windowIcon().isNull());

  EXPECT_EQ(w.progressBarWidget()->geometry(), QRect(0, 0, 430, 33));
  EXPECT_EQ(w.statusTextWidget()->geometry(), QRect(0, 33, 430, 20));
  EXPECT_EQ(w.logWidget()->geometry(), QRect(0, 53, 430, 129));
  EXPECT_EQ(w.lastLoadWidget()->geometry(), QRect(0, 182, 430, 20));
  EXPECT_EQ(w.statusTextWidget()->font().pointSize(), 12);
  EXPECT_EQ(w.statusTextWidget()->indent(), 2);
  EXPECT_EQ(w.lastLoadWidget()->indent(), 2);
  EXPECT_EQ(w.lastLoadWidget()->font().pointSize(), 12);
  EXPECT_TRUE(w.statusTextWidget()->text().isEmpty());
  EXPECT_TRUE(w.lastLoadWidget()->text().isEmpty());

  EXPECT_EQ(w.ProgressBar().Min(), 0);
  EXPECT_EQ(w.ProgressBar().Max(), 100);
  EXPECT_EQ(w.ProgressBar().Position(), 0);
  EXPECT_EQ(w.pingTimer()->interval(), 1000);
  EXPECT_TRUE(w.Timer().Enabled());

  w.Log().AddItem("one");
  w.Log().AddItem("two");
  w.show();
  EXPECT_EQ(w.logWidget()->RowRect(0), QRect(0, 0, w.logWidget()->viewport()->width(), 13));
  EXPECT_EQ(w.logWidget()->RowRect(1).top(), 13);
}

// Sends a mouse event of the given type to the log at a point of its viewport.
void MouseAt(QtMainWindow& w, QEvent::Type type, QPointF at) {
  QWidget* viewport = w.logWidget()->viewport();
  QMouseEvent event(type, at, viewport->mapToGlobal(at),
                    type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                    type == QEvent::MouseButtonRelease || type == QEvent::MouseMove
                        ? Qt::NoButton
                        : Qt::LeftButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(viewport, &event);
}

// The mouse at rest over the log: what makes the platform show the tooltip.
void RestMouse(QtMainWindow& w, QPoint at) {
  QWidget* viewport = w.logWidget()->viewport();
  QHelpEvent rest(QEvent::ToolTip, at, viewport->mapToGlobal(at));
  QCoreApplication::sendEvent(viewport, &rest);
}

TEST(QtMainWindow, LogIsAPlainSingleSelectionListInTheOrderOfAddition) {
  QtMainWindow w;
  w.show();
  for (const char* line : {"zulu", "alpha", "mike"}) w.Log().AddItem(line);
  EXPECT_EQ(w.Log().Items(), (std::vector<std::string>{"zulu", "alpha", "mike"}));
  LogView* log = w.logWidget();
  EXPECT_EQ(log->CurrentRow(), -1);

  MouseAt(w, QEvent::MouseButtonPress, QPointF(20, 13 + 6));
  EXPECT_EQ(log->CurrentRow(), 1);
  MouseAt(w, QEvent::MouseButtonPress, QPointF(20, 2 * 13 + 6));
  EXPECT_EQ(log->CurrentRow(), 2);  // one selected row at a time
  MouseAt(w, QEvent::MouseButtonPress, QPointF(20, 5 * 13 + 6));
  EXPECT_EQ(log->CurrentRow(), 2);  // below the last row: no change
  PressKey(*log, Qt::Key_Up);
  EXPECT_EQ(log->CurrentRow(), 1);
  PressKey(*log, Qt::Key_End);
  EXPECT_EQ(log->CurrentRow(), 2);

  // The selected row is drawn in the highlight colour, the others on the list's background.
  QImage shot = log->viewport()->grab().toImage();
  const QColor highlight = log->palette().color(QPalette::Highlight);
  const QColor base = log->palette().color(QPalette::Base);
  const int x = shot.width() - 5;
  EXPECT_EQ(shot.pixelColor(x, 2 * 13 + 6), highlight);
  EXPECT_EQ(shot.pixelColor(x, 13 + 6), base);
  EXPECT_EQ(shot.pixelColor(x, 3 * 13 + 6), base);
}

// The regions the widget is asked to paint, gathered until taken.
class PaintedRegions : public QObject {
 public:
  explicit PaintedRegions(QWidget& widget) { widget.installEventFilter(this); }
  QRegion Take() { return std::exchange(region_, QRegion()); }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) region_ += static_cast<QPaintEvent*>(event)->region();
    return false;
  }

 private:
  QRegion region_;
};

// Whether painting only `rect` of the log's viewport puts anything there but the background.
bool DrawsWithin(LogView& log, const QRect& rect) {
  QImage image(log.viewport()->size(), QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  log.viewport()->render(&image, QPoint(), QRegion(rect));
  const QColor base = log.palette().color(QPalette::Base);
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    for (int x = rect.left(); x <= rect.right(); ++x)
      if (image.pixelColor(x, y) != base) return true;
  return false;
}

TEST(QtLogView, RepaintsEachRowThatChangesAndDrawsEveryRowOfARegion) {
  LogView log(nullptr, 13);
  log.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);  // its width stays as lines come
  log.show();
  QCoreApplication::processEvents();
  // Five whole rows and 7 pixels of a sixth.
  log.resize(200, log.height() - log.viewport()->height() + 5 * 13 + 7);
  QCoreApplication::processEvents();
  ASSERT_EQ(log.viewport()->height(), 5 * 13 + 7);
  PaintedRegions painted(*log.viewport());
  const QRect view = log.viewport()->rect();
  for (int row = 0; row < 8; ++row) {
    painted.Take();
    log.AddLine("row " + std::to_string(row));
    QCoreApplication::processEvents();
    const QRect visible = log.RowRect(row) & view;
    if (visible.isEmpty()) continue;
    EXPECT_TRUE((QRegion(visible) - painted.Take()).isEmpty()) << "the new row " << row;
    EXPECT_TRUE(DrawsWithin(log, visible)) << "row " << row;
  }
  // A new selection repaints the row it leaves and the row it takes.
  PressKey(log, Qt::Key_Home);
  QCoreApplication::processEvents();
  for (int row = 1; row <= 5; ++row) {
    painted.Take();
    PressKey(log, Qt::Key_Down);
    QCoreApplication::processEvents();
    ASSERT_EQ(log.CurrentRow(), row);
    const QRegion region = painted.Take();
    for (int changed : {row - 1, row})
      EXPECT_TRUE((QRegion(log.RowRect(changed) & view) - region).isEmpty())
          << "row " << changed << " at the move to " << row;
  }
}

TEST(QtMainWindow, FormCreateSetsCaptionAndPlacesTheWindow) {
  struct Case {
    std::string language, caption;
  } cases[] = {
      {"", std::string(16, ' ') + "0.1"},
      {"[ua]\r\nconnection=x\r\n", std::string(16, ' ') + "0.1"},
      {"[ua]\r\nFormCaption=Агент обміну\r\n", "Агент обміну" + std::string(16, ' ') + "0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    QtMain m(c.language);
    WriteFileBytes(m.dir.File("config.ini"), "[General]\r\nTop=120\r\nLeft=240\r\n");
    ASSERT_TRUE(m.main->Dispatch([&] { m.main->FormCreate(); }));
    EXPECT_EQ(m.window.windowTitle().toStdString(), c.caption);
    EXPECT_EQ(m.window.Caption(), c.caption);
    EXPECT_EQ(m.window.pos(), QPoint(240, 120));
    EXPECT_EQ(m.window.Top(), 120);
    EXPECT_EQ(m.window.Left(), 240);
  }
}

TEST(QtMainWindow, EachAddLogScrollsOneLineAlsoAfterTheUserScrolledUp) {
  QtMain m;
  m.main->FormCreate();
  m.window.show();
  QScrollBar* bar = m.window.logWidget()->verticalScrollBar();
  for (int i = 0; i < 40; ++i) m.main->AddLog("line " + std::to_string(i));
  // Scrolled along one line per call: the newest line is in view.
  ASSERT_GT(bar->maximum(), 20);
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_EQ(bar->singleStep(), 1);  // one row

  bar->setValue(bar->maximum() - 15);  // the user reads further up
  const int read = bar->value();
  const int maxBefore = bar->maximum();
  for (int i = 0; i < 3; ++i) m.main->AddLog("more " + std::to_string(i));
  EXPECT_EQ(bar->maximum(), maxBefore + 3);
  EXPECT_EQ(bar->value(), read + 3);  // three lines down, not to the end
  EXPECT_EQ(m.window.Log().Items().size(), 43u);
}

TEST(QtMainWindow, LongLogKeepsTheOneLineScroll) {
  QtMain m;
  m.main->FormCreate();
  m.window.show();
  LogView* log = m.window.logWidget();
  QScrollBar* bar = log->verticalScrollBar();
  const int lines = 20000;
  for (int i = 0; i < lines; ++i) m.main->AddLog("entry " + std::to_string(i));
  QCoreApplication::processEvents();
  const int fullRows = log->viewport()->height() / 13;
  EXPECT_EQ(bar->maximum(), lines - fullRows);
  EXPECT_EQ(bar->value(), bar->maximum());
  // The newest line is wholly in view at the bottom.
  EXPECT_LE(log->RowRect(lines - 1).bottom(), log->viewport()->height() - 1);
  EXPECT_GE(log->RowRect(lines - 1).top(), 0);

  bar->setValue(100);
  m.main->AddLog("one more");
  EXPECT_EQ(bar->value(), 101);
  EXPECT_EQ(m.window.Log().Items().size(), static_cast<size_t>(lines) + 1);
  EXPECT_EQ(m.window.Log().Items().back(), "one more");
}

// A line wider than the list can be read by scrolling sideways, as far as the widest line and
// no farther; the newest line stays wholly in view above the sideways bar.
TEST(QtMainWindow, LogScrollsSidewaysToItsWidestLine) {
  QtMain m;
  m.main->FormCreate();
  m.window.show();
  LogView* log = m.window.logWidget();
  QScrollBar* across = log->horizontalScrollBar();
  for (int i = 0; i < 30; ++i) m.main->AddLog("short " + std::to_string(i));
  QCoreApplication::processEvents();
  EXPECT_EQ(across->maximum(), 0);
  EXPECT_FALSE(across->isVisible());

  const std::string wide = "Downloading " + std::string(120, 'w') + " end";
  m.main->AddLog(wide);
  m.main->AddLog("short again");  // a shorter line after it keeps the range
  QCoreApplication::processEvents();
  // The line's width, its indent on either side, within a pixel or two of kerning.
  const int width = log->fontMetrics().horizontalAdvance(QString::fromStdString(wide)) + 4;
  EXPECT_NEAR(log->WidestLine(), width, 3);
  EXPECT_TRUE(across->isVisible());
  EXPECT_EQ(across->maximum(), log->WidestLine() - log->viewport()->width());
  const int last = static_cast<int>(m.window.Log().Items().size()) - 1;
  EXPECT_EQ(log->verticalScrollBar()->value(), log->verticalScrollBar()->maximum());
  EXPECT_LE(log->RowRect(last).bottom(), log->viewport()->height() - 1);
}

TEST(QtMainWindow, MouseMoveOverTheLogShowsTheWholeLogAsTooltip) {
  QtMain m;
  m.main->FormCreate();
  m.window.show();
  for (const char* line : {"first", "Завантаження", "third"}) m.main->AddLog(line);
  RestMouse(m.window, QPoint(10, 10));
  EXPECT_FALSE(QToolTip::isVisible());  // hints are off until the mouse moves over the log

  MouseAt(m.window, QEvent::MouseMove, QPointF(10, 10));
  EXPECT_EQ(m.window.LogBox().Hint(), "first\r\nЗавантаження\r\nthird\r\n");
  EXPECT_TRUE(m.window.LogBox().ShowHint());
  RestMouse(m.window, QPoint(10, 10));
  EXPECT_TRUE(QToolTip::isVisible());
  EXPECT_EQ(QToolTip::text().toStdString(), "first\nЗавантаження\nthird");

  // Lines logged since the last mouse move are in the tooltip when it next shows.
  m.main->AddLog("fourth");
  EXPECT_EQ(m.window.LogBox().Hint(), "first\r\nЗавантаження\r\nthird\r\nfourth\r\n");
  RestMouse(m.window, QPoint(12, 10));
  EXPECT_EQ(QToolTip::text().toStdString(), "first\nЗавантаження\nthird\nfourth");
  QToolTip::hideText();
}

TEST(QtMainWindow, HintIsTheWholeLogAfterManyLines) {
  QtMain m;
  m.main->FormCreate();
  m.window.show();
  std::string expected;
  auto add = [&](const std::string& line) {
    m.main->AddLog(line);
    expected += line + "\r\n";
  };
  for (int i = 0; i < 5000; ++i)
    add("line " + std::to_string(i) + std::string(static_cast<size_t>(i % 97), 'x'));
  MouseAt(m.window, QEvent::MouseMove, QPointF(10, 10));
  EXPECT_EQ(m.window.LogBox().Hint(), expected);
  add("220-Welcome\r\n220 ready");  // an entry of several lines stays one entry
  add("");
  for (int i = 0; i < 300; ++i) add("after the move " + std::to_string(i));
  EXPECT_EQ(m.window.LogBox().Hint(), expected);
  MouseAt(m.window, QEvent::MouseMove, QPointF(11, 10));
  EXPECT_EQ(m.window.LogBox().Hint(), expected);
  EXPECT_EQ(m.window.Log().Items().size(), 5302u);
  EXPECT_EQ(m.window.Log().Items()[5000], "220-Welcome\r\n220 ready");
}

TEST(QtMainWindow, ProgressBarWithoutARangeIsEmptyAndStill) {
  QtMainWindow w;
  w.show();
  IProgressBar& bar = w.ProgressBar();
  QProgressBar* widget = w.progressBarWidget();
  for (const auto& c : kProgressCases) {
    SCOPED_TRACE(c.what);
    SetAsADownloadDoes(bar, c);
    // Minimum and maximum both 0 would make the widget a "busy" indicator.
    EXPECT_EQ(widget->minimum(), 0);
    EXPECT_EQ(widget->maximum(), c.drawnMax);
    EXPECT_EQ(widget->value(), c.drawnPosition);
  }
}

TEST(QtMainWindow, TimerTicksReachTheCoreOncePerInterval) {
  QtMainWindow w;
  CountingEvents events;
  w.SetEvents(&events);
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(SpinUntil([&] { return events.ticks >= 1; }));
  EXPECT_GE(clock.elapsed(), 900);
  w.Timer().SetEnabled(false);
  EXPECT_FALSE(w.Timer().Enabled());
  int ticks = events.ticks;
  QElapsedTimer idle;
  idle.start();
  SpinUntil([&] { return idle.elapsed() > 1300; });
  EXPECT_EQ(events.ticks, ticks);
}

TEST(QtMainWindow, CloseDuringAHandlerEndsTheLoopOnlyAfterTheHandler) {
  QtMainWindow w;
  CountingEvents events;
  bool visibleAfterClose = false, terminatedInside = false, handlerEnded = false;
  events.onTimer = [&] {
    w.Timer().SetEnabled(false);
    w.close();  // the close box
    w.ProcessMessages();
    visibleAfterClose = w.isVisible();
    terminatedInside = w.Terminated();
    handlerEnded = true;
  };
  w.SetEvents(&events);
  w.pingTimer()->setInterval(10);
  w.show();
  w.RunMessageLoop();
  EXPECT_TRUE(handlerEnded);
  EXPECT_TRUE(terminatedInside);
  EXPECT_TRUE(visibleAfterClose);  // stays on the screen while the handler runs
  EXPECT_EQ(events.ticks, 1);
}

TEST(QtMessageBoxes, ConfirmWarningBox) {
  struct Case {
    const char* what;
    std::function<void(QMessageBox&, QtMainWindow&)> act;
    bool answer;
  } cases[] = {
      {"OK", [](QMessageBox& b, QtMainWindow&) { b.button(QMessageBox::Ok)->click(); }, true},
      {"Enter takes the default",
       [](QMessageBox& b, QtMainWindow&) { PressKey(b, Qt::Key_Return); }, true},
      {"Cancel", [](QMessageBox& b, QtMainWindow&) { b.button(QMessageBox::Cancel)->click(); },
       false},
      {"Esc", [](QMessageBox& b, QtMainWindow&) { PressKey(b, Qt::Key_Escape); }, false},
      {"close box", [](QMessageBox& b, QtMainWindow&) { b.close(); }, false},
      {"told to terminate while open", [](QMessageBox&, QtMainWindow& w) { w.Close(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QtMainWindow w;
    w.show();
    QtMessageBoxes boxes(w);
    bool inspected = false;
    WhenBoxOpens([&](QMessageBox& box) {
      inspected = true;
      EXPECT_EQ(box.windowTitle(), "Warning");
      EXPECT_EQ(box.icon(), QMessageBox::Warning);
      EXPECT_EQ(box.text(), "Load the data into Shop ?");
      EXPECT_EQ(box.standardButtons(), QMessageBox::Ok | QMessageBox::Cancel);
      EXPECT_EQ(static_cast<QAbstractButton*>(box.defaultButton()), box.button(QMessageBox::Ok));
      EXPECT_EQ(box.escapeButton(), box.button(QMessageBox::Cancel));
      QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
      EXPECT_LE((box.frameGeometry().center() - screen.center()).manhattanLength(), 2)
          << box.frameGeometry().x() << "," << box.frameGeometry().y() << " "
          << box.frameGeometry().width() << "x" << box.frameGeometry().height() << " in "
          << screen.width() << "x" << screen.height();
      c.act(box, w);
    });
    EXPECT_EQ(boxes.ConfirmWarning("Load the data into Shop ?"), c.answer);
    EXPECT_TRUE(inspected);
  }
}

TEST(QtMessageBoxes, EveryBoxGivesWayToACloseRequestWithItsSafeAnswer) {
  // Each box, called on a window that is closing; true when it gave the safe answer.
  struct Kind {
    const char* what;
    std::function<bool(QtMessageBoxes&)> show;
  } kinds[] = {
      {"error box", [](QtMessageBoxes& b) { return b.ShowError("Disk full."), true; }},
      {"retry question", [](QtMessageBoxes& b) { return !b.AskRetry("Locked\rRetry"); }},
      {"confirmation", [](QtMessageBoxes& b) { return !b.ConfirmWarning("Load?"); }},
  };
  for (const Kind& kind : kinds) {
    for (bool before : {false, true}) {
      SCOPED_TRACE(std::string(kind.what) + (before ? ", told before" : ", told while open"));
      QtMainWindow w;
      w.show();
      QtMessageBoxes boxes(w);
      if (before) w.Close();
      bool opened = false, stuck = false;
      QTimer* poll = WhenBoxOpens([&](QMessageBox& box) {
        opened = true;
        w.Close();
        // A box that stays open would hang the test: it fails it instead.
        QTimer::singleShot(3000, &box, [&stuck, &box] {
          stuck = true;
          box.reject();
        });
      });
      EXPECT_TRUE(kind.show(boxes));
      EXPECT_EQ(opened, !before);
      EXPECT_FALSE(stuck) << "the box stayed open after the close request";
      if (before) delete poll;
    }
  }
}

// Given a time limit, every box counts the seconds down under its text and then answers
// itself with its safe answer; a person who answers first is heard as before.
TEST(QtMessageBoxes, EveryBoxWithATimeLimitAnswersItselfShowingTheSecondsLeft) {
  struct Kind {
    const char* what;
    std::function<bool(QtMessageBoxes&, BoxWait&)> show;  // true: the safe answer
  } kinds[] = {
      {"error box",
       [](QtMessageBoxes& b, BoxWait& w) { return b.ShowError("Disk full.", w), true; }},
      {"retry question", [](QtMessageBoxes& b, BoxWait& w) { return !b.AskRetry("Locked", w); }},
      {"confirmation", [](QtMessageBoxes& b, BoxWait& w) { return !b.ConfirmWarning("Load?", w); }},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.what);
    QtMainWindow w;
    w.show();
    QtMessageBoxes boxes(w);
    std::vector<std::string> shown;  // the countdown line, read every 100 ms
    QTimer read;
    read.setInterval(100);
    QObject::connect(&read, &QTimer::timeout, [&shown] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        const std::string line = box->informativeText().toStdString();
        if (shown.empty() || shown.back() != line) shown.push_back(line);
      }
    });
    read.start();
    BoxWait wait{2, "Answers itself in %d s."};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(kind.show(boxes, wait));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(wait.answeredItself);
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_EQ(shown,
              (std::vector<std::string>{"Answers itself in 2 s.", "Answers itself in 1 s."}));
  }
  // Answered by a person before the time ran out: the answer given, not answered by itself.
  QtMainWindow w;
  w.show();
  QtMessageBoxes boxes(w);
  WhenBoxOpens([](QMessageBox& box) { box.button(QMessageBox::Ok)->click(); });
  BoxWait wait{5, "in %d s"};
  EXPECT_TRUE(boxes.ConfirmWarning("Load?", wait));
  EXPECT_FALSE(wait.answeredItself);
}

TEST(QtMessageBoxes, ErrorAndRetryBoxes) {
  QtMainWindow w;
  w.show();
  QtMessageBoxes boxes(w);
  bool seen = false;
  WhenBoxOpens([&](QMessageBox& box) {
    seen = true;
    EXPECT_EQ(box.windowTitle(), "Exchange Agent");
    EXPECT_EQ(box.icon(), QMessageBox::Critical);
    EXPECT_EQ(box.standardButtons(), QMessageBox::Ok);
    EXPECT_EQ(box.text(), "Unable to write to /x/config.ini.");
    box.button(QMessageBox::Ok)->click();
  });
  boxes.ShowError("Unable to write to /x/config.ini.");
  EXPECT_TRUE(seen);

  struct Case {
    QMessageBox::StandardButton press;
    bool retry;
  } cases[] = {{QMessageBox::Retry, true}, {QMessageBox::Cancel, false}};
  for (const auto& c : cases) {
    WhenBoxOpens([&](QMessageBox& box) {
      EXPECT_TRUE(box.windowTitle().isEmpty());
      EXPECT_EQ(box.icon(), QMessageBox::NoIcon);
      EXPECT_EQ(box.standardButtons(), QMessageBox::Retry | QMessageBox::Cancel);
      EXPECT_EQ(box.text(), "Locked\rClose\rRetry");
      box.button(c.press)->click();
    });
    EXPECT_EQ(boxes.AskRetry("Locked\rClose\rRetry"), c.retry);
  }
}

TEST(EchoLogWanted, SettingOverridesThePlatform) {
  struct Case {
    const char* setting;
    const char* platform;
    bool echo;
  } cases[] = {
      {nullptr, "offscreen", true}, {nullptr, "xcb", false}, {"1", "xcb", true},
      {"0", "offscreen", false},    {"", "offscreen", true}, {nullptr, nullptr, false},
      {"yes", "wayland", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.setting ? c.setting : "(unset)") + " " +
                 (c.platform ? c.platform : "(none)"));
    EXPECT_EQ(EchoLogWanted(c.setting, c.platform), c.echo);
  }
}

}  // namespace
