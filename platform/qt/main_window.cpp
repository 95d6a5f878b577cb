#include "platform/qt/main_window.h"

#include <qdrawutil.h>
#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QToolTip>
#include <algorithm>
#include <cstdio>

#include "platform/close_request.h"

namespace {

QString FromBytes(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// More than the list's width can show: a longer line is cut before it is drawn.
constexpr size_t kMaxDrawnBytes = 1024;
// The blank left of a log line's text, and as much right of the widest one.
constexpr int kTextIndent = 2;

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

void SunkenProgressBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect inside = rect().adjusted(1, 1, -1, -1);
  painter.fillRect(inside, palette().brush(QPalette::Button));
  const qint64 span = static_cast<qint64>(maximum()) - minimum();
  if (span > 0 && value() > minimum()) {
    const qint64 done = static_cast<qint64>(value()) - minimum();
    const int width = static_cast<int>(done * (inside.width() - 2) / span);
    painter.fillRect(QRect(inside.left() + 1, inside.top() + 1, width, inside.height() - 2),
                     palette().brush(QPalette::Highlight));
  }
  qDrawShadePanel(&painter, rect(), palette(), true, 1);
}

void QtProgressBar::SetMin(int value) {
  values_.SetMin(value);
  Apply();
}

void QtProgressBar::SetMax(int value) {
  values_.SetMax(value);
  Apply();
}

void QtProgressBar::SetPosition(int value) {
  values_.SetPosition(value);
  Apply();
}

void QtProgressBar::Apply() {
  const int min = values_.DrawnMin();
  const int max = values_.DrawnMax();
  const int position = values_.DrawnPosition();
  if (bar_.minimum() == min && bar_.maximum() == max && bar_.value() == position) return;
  // QProgressBar paints the window at once whenever its bar grows by a pixel: in a transfer,
  // hundreds of paints on the transfer's own thread. Drawn with the window's next paint
  // instead, which the transfer asks for several times a second.
  bar_.setUpdatesEnabled(false);
  bar_.setRange(min, max);
  bar_.setValue(position);
  bar_.setUpdatesEnabled(true);  // which asks for that paint
}

LogView::LogView(QWidget* parent, int rowHeight)
    : QAbstractScrollArea(parent), rowHeight_(rowHeight) {
  advances_.fill(-1);
  MeasureBars();
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setFocusPolicy(Qt::StrongFocus);
  verticalScrollBar()->setSingleStep(1);
  UpdateScrollRange();
}

void LogView::AddLine(std::string_view line) {
  lines_.Add(line);
  // Only the new line is measured: the widest so far is kept, never searched for.
  widestLine_ = std::max(widestLine_, LineWidth(line) + 2 * kTextIndent);
  UpdateScrollRange();
  const int row = static_cast<int>(lines_.Count()) - 1;
  if (row - TopRow() <= FullRows()) viewport()->update(RowRect(row));
}

int LogView::LineWidth(std::string_view line) {
  // The sum of the characters' advances: what the scroll range needs (kerning and shaping
  // change it by a pixel or two) at a fraction of the cost of laying the text out, which would
  // take most of the time of adding a line. The advances of the usual characters are kept.
  const QFontMetrics metrics = fontMetrics();
  const QString text = FromBytes(line.substr(0, kMaxDrawnBytes));
  int width = 0;
  for (const QChar c : text) {
    const char16_t code = c.unicode();
    if (code >= advances_.size()) {
      width += metrics.horizontalAdvance(c);
      continue;
    }
    int16_t& advance = advances_[code];
    if (advance < 0) advance = static_cast<int16_t>(metrics.horizontalAdvance(c));
    width += advance;
  }
  return width;
}

void LogView::MeasureBars() {
  barWidth_ = verticalScrollBar()->sizeHint().width();
  barHeight_ = horizontalScrollBar()->sizeHint().height();
  // A click on the sideways bar's arrow moves by about a character.
  horizontalScrollBar()->setSingleStep(std::max(1, fontMetrics().averageCharWidth()));
}

void LogView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) advances_.fill(-1);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) MeasureBars();
  QAbstractScrollArea::changeEvent(event);
}

QRect LogView::RowRect(int row) const {
  return QRect(0, (row - TopRow()) * rowHeight_, viewport()->width(), rowHeight_);
}

int LogView::TopRow() const { return verticalScrollBar()->value(); }

void LogView::UpdateScrollRange() {
  const QRect inside = contentsRect();
  const int count = static_cast<int>(lines_.Count());
  const int barWidth = barWidth_;
  const int barHeight = barHeight_;
  int rows = std::max(1, inside.height() / rowHeight_);
  const bool vertical = count > rows;
  int width = inside.width() - (vertical ? barWidth : 0);
  if (widestLine_ > width) {
    rows = std::max(1, (inside.height() - barHeight) / rowHeight_);
    // The sideways bar's row may be what calls for the upright bar.
    if (!vertical && count > rows) width -= barWidth;
  }
  // A sideways bar that comes takes a row off the view: the row at the bottom stays in view,
  // so that the one-line scroll of the next entry still ends at the newest line.
  const int rowsLost = fullRows_ - rows;
  fullRows_ = rows;
  QScrollBar* bar = verticalScrollBar();
  bar->setPageStep(rows);
  bar->setRange(0, std::max(0, count - rows));
  if (rowsLost > 0) bar->setValue(bar->value() + rowsLost);
  QScrollBar* across = horizontalScrollBar();
  across->setPageStep(std::max(1, width));
  across->setRange(0, std::max(0, widestLine_ - width));
}

std::string LogView::Hint() const {
  return hintIsWholeLog_ ? std::string(lines_.Joined()) : std::string();
}

QString LogView::ToolTipText() const {
  if (!showHint_ || !hintIsWholeLog_) return {};
  // The tooltip breaks lines at LF; a CR would only show as a stray glyph.
  QString shown = FromBytes(lines_.Joined());
  shown.remove(QLatin1Char('\r'));
  if (shown.endsWith(QLatin1Char('\n'))) shown.chop(1);
  return shown;
}

void LogView::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  const QRect area = event->rect();
  const int count = static_cast<int>(lines_.Count());
  const int first = TopRow() + std::max(0, area.top()) / rowHeight_;
  const int last = std::min(count - 1, TopRow() + area.bottom() / rowHeight_);
  for (int row = first; row <= last; ++row) {
    const QRect rect = RowRect(row);
    const bool selected = row == current_;
    if (selected) painter.fillRect(rect, palette().brush(QPalette::Highlight));
    painter.setPen(palette().color(selected ? QPalette::HighlightedText : QPalette::Text));
    std::string_view line = lines_.Line(static_cast<size_t>(row));
    const QRect text(kTextIndent - horizontalScrollBar()->value(), rect.top(),
                     std::max(widestLine_, rect.width()), rect.height());
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     FromBytes(line.substr(0, kMaxDrawnBytes)));
    if (selected && hasFocus()) {
      QStyleOptionFocusRect focus;
      focus.initFrom(this);
      focus.rect = rect;
      focus.backgroundColor = palette().color(QPalette::Highlight);
      style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
  }
}

void LogView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollRange();
}

void LogView::scrollContentsBy(int, int) { viewport()->update(); }

void LogView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
  const int row = TopRow() + static_cast<int>(event->position().y()) / rowHeight_;
  if (row >= 0 && row < static_cast<int>(lines_.Count())) SetCurrent(row);
}

void LogView::keyPressEvent(QKeyEvent* event) {
  const int count = static_cast<int>(lines_.Count());
  int row = 0;
  switch (event->key()) {
    case Qt::Key_Up:
      row = current_ - 1;
      break;
    case Qt::Key_Down:
      row = current_ + 1;
      break;
    case Qt::Key_PageUp:
      row = current_ - FullRows();
      break;
    case Qt::Key_PageDown:
      row = current_ + FullRows();
      break;
    case Qt::Key_Home:
      row = 0;
      break;
    case Qt::Key_End:
      row = count - 1;
      break;
    default:
      return QAbstractScrollArea::keyPressEvent(event);
  }
  if (count == 0) return;
  row = std::clamp(row, 0, count - 1);
  SetCurrent(row);
  // The new selection in view, as the list box keeps it.
  QScrollBar* bar = verticalScrollBar();
  if (row < TopRow())
    bar->setValue(row);
  else if (row >= TopRow() + FullRows())
    bar->setValue(row - FullRows() + 1);
}

bool LogView::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    // Built here, when it shows, not at every mouse move.
    const QString text = ToolTipText();
    if (text.isEmpty())
      QToolTip::hideText();
    else
      QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text, viewport());
    return true;
  }
  return QAbstractScrollArea::viewportEvent(event);
}

void LogView::SetCurrent(int row) {
  if (row == current_) return;
  if (current_ >= 0) viewport()->update(RowRect(current_));
  current_ = row;
  viewport()->update(RowRect(current_));
}

void QtListBox::AddItem(const std::string& text) {
  view_.AddLine(text);
  if (echo_) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
}

void QtListBox::ScrollLineDown() {
  view_.verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
}

QtMainWindow::QtMainWindow(QWidget* parent)
    : QWidget(parent),
      progressBar_(new SunkenProgressBar(this)),
      statusText_(new QLabel(this)),
      list_(new LogView(this, kItemHeight)),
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
  progressBar_->setTextVisible(false);
  statusText_->setGeometry(0, 33, kClientWidth, 20);
  statusText_->setFont(large);
  statusText_->setIndent(kLabelIndent);
  lastLoadLabel_->setGeometry(0, kClientHeight - 20, kClientWidth, 20);
  lastLoadLabel_->setFont(large);
  lastLoadLabel_->setIndent(kLabelIndent);
  list_->setGeometry(0, 53, kClientWidth, kClientHeight - 53 - 20);
  list_->setMouseTracking(true);
  list_->viewport()->setMouseTracking(true);
  list_->viewport()->installEventFilter(this);
  list_->installEventFilter(this);

  pingTimer_.setInterval(1000);
  // A tick that comes while a handler runs (its waits handle the window's events) is dropped:
  // the probe never runs inside itself.
  connect(&pingTimer_, &QTimer::timeout, this, [this] {
    if (events_ && handlerDepth_ == 0) RunHandler([this] { events_->OnTimer(); });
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

bool QtMainWindow::Screenless() const {
  return QGuiApplication::platformName() == QStringLiteral("offscreen");
}

void QtMainWindow::RunMessageLoop() {
  if (terminated_) return;
  loopRunning_ = true;
  QApplication::exec();
  loopRunning_ = false;
}

void QtMainWindow::RequestTermination() {
  // Ends every wait of the cycle, not only the loop.
  RequestClose();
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
