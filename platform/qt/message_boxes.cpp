#include "platform/qt/message_boxes.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <cstdio>

#include "platform/qt/main_window.h"

const char kApplicationTitle[] = "Exchange Agent";

namespace {

QString FromBytes(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A box that places itself in the middle of the screen once it knows its final size, which a
// message box works out only as it is shown.
class ScreenCentredBox : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

 protected:
  void showEvent(QShowEvent* event) override {
    QMessageBox::showEvent(event);
    Centre();
  }
  void resizeEvent(QResizeEvent* event) override {
    QMessageBox::resizeEvent(event);
    if (isVisible()) Centre();
  }

 private:
  void Centre() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect area = screen->availableGeometry();
    QSize size = frameGeometry().size();
    move(area.x() + (area.width() - size.width()) / 2,
         area.y() + (area.height() - size.height()) / 2);
  }
};

// Over the main window while it is on the screen, else on its own.
QWidget* OwnerOf(QtMainWindow& window) { return window.isVisible() ? &window : nullptr; }

}  // namespace

// Every box gives way to a close request: one open then is answered with its safe button at
// once, and one asked for afterwards is not shown at all. Nothing may keep the program from
// ending once it has been told to.
QMessageBox::StandardButton QtMessageBoxes::Run(QMessageBox& box, const std::string& text,
                                                QMessageBox::StandardButton safe, BoxWait& wait) {
  // Echoed even when not shown: an error met on the way out is not lost.
  if (echo_) {
    std::fprintf(stderr, "%s: %s\n", kApplicationTitle, text.c_str());
    std::fflush(stderr);
  }
  if (window_.Terminated()) return safe;
  QObject::connect(&window_, &QtMainWindow::terminationRequested, &box,
                   [&box, safe] { box.done(safe); });
  // The seconds left under the text, counted down once a second; at nought the box answers
  // itself. Counted in ticks rather than against the clock: a box that could not be shown for
  // a while (a suspended session) still gives a person the whole time once it is.
  QTimer countdown;
  int secondsLeft = wait.seconds;
  if (wait.seconds > 0) {
    const auto show = [&box, &wait, &secondsLeft] {
      if (!wait.countdown.empty())
        box.setInformativeText(FromBytes(CountdownText(wait.countdown, secondsLeft)));
    };
    show();
    countdown.setInterval(1000);
    QObject::connect(&countdown, &QTimer::timeout, &box, [&box, &wait, &secondsLeft, safe, show] {
      if (--secondsLeft > 0) return show();
      wait.answeredItself = true;
      box.done(safe);
    });
    countdown.start();
  }
  const int answer = box.exec();
  countdown.stop();
  if (window_.Terminated()) return safe;
  return static_cast<QMessageBox::StandardButton>(answer);
}

void QtMessageBoxes::ShowError(const std::string& text, BoxWait& wait) {
  QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kApplicationTitle), FromBytes(text),
                  QMessageBox::Ok, OwnerOf(window_));
  Run(box, text, QMessageBox::Ok, wait);
}

bool QtMessageBoxes::AskRetry(const std::string& text, BoxWait& wait) {
  QMessageBox box(QMessageBox::NoIcon, QString(), FromBytes(text),
                  QMessageBox::Retry | QMessageBox::Cancel, OwnerOf(window_));
  box.setDefaultButton(QMessageBox::Retry);
  box.setEscapeButton(QMessageBox::Cancel);
  return Run(box, text, QMessageBox::Cancel, wait) != QMessageBox::Cancel;
}

bool QtMessageBoxes::ConfirmWarning(const std::string& text, BoxWait& wait) {
  ScreenCentredBox box(QMessageBox::Warning, QStringLiteral("Warning"), FromBytes(text),
                       QMessageBox::Ok | QMessageBox::Cancel, nullptr);
  box.setDefaultButton(QMessageBox::Ok);
  box.setEscapeButton(QMessageBox::Cancel);
  box.setWindowModality(Qt::ApplicationModal);
  return Run(box, text, QMessageBox::Cancel, wait) == QMessageBox::Ok;
}
