// log_bench LINES: the Qt window (offscreen unless QT_QPA_PLATFORM says otherwise).
#include <unistd.h>

#include <QApplication>
#include <QMouseEvent>
#include <fstream>

#include "bench/log/log_bench.h"
#include "platform/portable/ftp_client.h"
#include "platform/posix/dialer_nmcli.h"
#include "platform/posix/icmp_echo_posix.h"
#include "platform/posix/process_runner.h"
#include "platform/qt/main_window.h"
#include "platform/qt/message_boxes.h"
#include "platform/regional.h"
#include "platform/socket.h"
#include "shell/main_window.h"

namespace {

// The second field of statm counts resident pages, hence the multiplication by the page size. If
// the file cannot be read, the result is 0.
int64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

}  // namespace

int main(int argc, char** argv) {
  const int lines = LinesArgument(argc, argv);
  if (lines == 0) return 2;
  // Has to come before the QApplication, which chooses its platform plugin while it is
  // constructed.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);

  QtMainWindow window;
  QtMessageBoxes boxes(window);
  PosixProcessRunner processes;
  PosixDialer dialer(processes);
  auto sockets = NewSystemSockets();
  FtpClient ftp(*sockets);
  PosixIcmpEcho icmp;
  TfMain main(TfMainDeps{window,
                         boxes,
                         dialer,
                         ftp,
                         icmp,
                         processes,
                         CurrentRegionalForms(),
                         "/nonexistent/exchange-agent",
                         {}});
  window.SetEvents(&main);
  // With this timer off, none of its ticks can run inside the measured loops and add to their
  // times.
  window.Timer().SetEnabled(false);
  window.show();

  const std::string name = "Qt window (" + QGuiApplication::platformName().toStdString() + ")";
  QWidget* viewport = window.logWidget()->viewport();
  LogBenchWindow bench{name.c_str(), main,
                       [viewport](int step) {
                         // The point stays within x 10 to 59 and y 10 to 49, and differs from one
                         // step to the next: step 45 gives (55, 15), step 46 gives (56, 16).
                         QPointF at(10 + step % 50, 10 + step % 40);
                         QMouseEvent move(QEvent::MouseMove, at, viewport->mapToGlobal(at),
                                          Qt::NoButton, Qt::NoButton, Qt::NoModifier);
                         // sendEvent returns only after the event has been delivered, so the
                         // handler's time falls inside the measured call.
                         QCoreApplication::sendEvent(viewport, &move);
                       },
                       [] { QCoreApplication::processEvents(QEventLoop::AllEvents); },
                       ResidentBytes};
  RunLogBench(bench, lines);
  // main was constructed after window and is therefore destroyed before it; detaching here keeps
  // the window from holding a pointer to a destroyed object.
  window.SetEvents(nullptr);
  return 0;
}
