#include "platform/qt/qt_main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QScrollBar>
#include <cstdio>

namespace {

QString FromBytes(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The program's icon, the same picture as the Windows build's: two opposed arrows on a blue
// disc, packages going back and forth.
QIcon ProgramIcon() {
  QIcon icon;
  for (int size : {16, 32, 48}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size, size);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 90, 180));
    p.drawEllipse(QRectF(0.02, 0.02, 0.96, 0.96));
    p.setBrush(Qt::white);
    for (bool right : {true, false}) {
      const double cy = right ? 0.36 : 0.64;
      QPainterPath arrow;
      arrow.addRect(QRectF(0.18, cy - 0.055, 0.40, 0.11));
      QPolygonF head;
      head << QPointF(0.56, cy - 0.14) << QPointF(0.82, cy) << QPointF(0.56, cy + 0.14);
      arrow.addPolygon(head);
      if (!right) arrow = QTransform(-1, 0, 0, 1, 1, 0).map(arrow);
      p.fillPath(arrow.simplified(), Qt::white);
    }
    p.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace

void QtTimer::SetEnabled(bool enabled) {
  if (enabled && !timer_.isActive())
    timer_.start();
  else if (!enabled)
    timer_.stop();
}

void QtLabel::SetText(const std::string& text) {
  text_ = text;
  label_.setText(FromBytes(text));
}

void QtListBox::AddItem(const std::string& text) {
  items_.push_back(text);
  auto* item = new QListWidgetItem(FromBytes(text));
  item->setSizeHint(QSize(-1, QtMainWindow::kItemHeight));
  list_.addItem(item);
  list_.LayOutNow();
  if (echo_) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
}

void QtListBox::ScrollLineDown() {
  list_.verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
}

void QtListBox::SetHint(const std::string& text) {
  hint_ = text;
  ApplyHint();
}

void QtListBox::SetShowHint(bool show) {
  showHint_ = show;
  ApplyHint();
}

void QtListBox::ApplyHint() {
  // The tooltip breaks lines at LF; a CR would only show as a stray glyph.
  QString shown = showHint_ ? FromBytes(hint_) : QString();
  shown.remove(QLatin1Char('\r'));
  if (shown.endsWith(QLatin1Char('\n'))) shown.chop(1);
  list_.setToolTip(shown);
}

QtMainWindow::QtMainWindow(QWidget* parent)
    : QWidget(parent),
      progressBar_(new QProgressBar(this)),
      statusText_(new QLabel(this)),
      list_(new LogListWidget(this)),
      lastLoadLabel_(new QLabel(this)),
      timer_(pingTimer_),
      progress_(*progressBar_),
      log_(*list_),
      status_(*statusText_),
      lastLoad_(*lastLoadLabel_) {
  setWindowTitle(QStringLiteral("0.1"));
  setWindowIcon(ProgramIcon());
  setFixedSize(kClientWidth, kClientHeight);
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);
  setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
  // Only the close button: the window has a fixed size and nothing to maximise.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);

  QFont large(QStringLiteral("MS Sans Serif"), 12);
  progressBar_->setGeometry(0, 0, kClientWidth, 33);
  progressBar_->setRange(0, 100);
  progressBar_->setValue(0);
  progressBar_->setTextVisible(false);
  statusText_->setGeometry(0, 33, kClientWidth, 20);
  statusText_->setFont(large);
  lastLoadLabel_->setGeometry(0, kClientHeight - 20, kClientWidth, 20);
  lastLoadLabel_->setFont(large);
  list_->setGeometry(0, 53, kClientWidth, kClientHeight - 53 - 20);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setSortingEnabled(false);
  list_->setUniformItemSizes(true);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setMouseTracking(true);
  list_->viewport()->setMouseTracking(true);
  list_->viewport()->installEventFilter(this);
  list_->installEventFilter(this);

  pingTimer_.setInterval(1000);
  connect(&pingTimer_, &QTimer::timeout, this, [this] {
    if (events_) RunHandler([this] { events_->OnTimer(); });
  });
  // Running from the window's creation; its first tick comes once the message loop runs.
  pingTimer_.start();
}

QtMainWindow::~QtMainWindow() { pingTimer_.stop(); }

void QtMainWindow::SetCaption(const std::string& caption) {
  caption_ = caption;
  setWindowTitle(FromBytes(caption));
}

void QtMainWindow::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

template <typename F>
void QtMainWindow::RunHandler(F&& handler) {
  ++handlerDepth_;
  handler();
  --handlerDepth_;
  if (handlerDepth_ == 0 && terminated_ && loopRunning_) QCoreApplication::exit(0);
}

void QtMainWindow::RunMessageLoop() {
  if (terminated_) return;
  loopRunning_ = true;
  QApplication::exec();
  loopRunning_ = false;
}

void QtMainWindow::RequestTermination() {
  if (!terminated_) {
    terminated_ = true;
    emit terminationRequested();
  }
  // Inside a handler the loop may not end yet: the handler runs on to its end first. Outside
  // the loop there is nothing to end (and Qt would make the next modal box return at once).
  if (handlerDepth_ == 0 && loopRunning_) QCoreApplication::exit(0);
}

void QtMainWindow::closeEvent(QCloseEvent* event) {
  // The window stays on the screen until the running handler is done; the program entry
  // destroys it once the loop has ended.
  event->ignore();
  RequestTermination();
}

bool QtMainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseMove && (watched == list_->viewport() || watched == list_) &&
      events_) {
    RunHandler([this] { events_->OnLogMouseMove(); });
  }
  return QWidget::eventFilter(watched, event);
}
