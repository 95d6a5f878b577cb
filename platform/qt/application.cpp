#include "platform/qt/application.h"

#include <signal.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/close_request.h"
#include "platform/portable/ftp_client.h"
#include "platform/posix/close_signal.h"
#include "platform/posix/dialer_nmcli.h"
#include "platform/posix/icmp_echo_posix.h"
#include "platform/posix/process_runner.h"
#include "platform/program_path.h"
#include "platform/qt/main_window.h"
#include "platform/qt/message_boxes.h"
#include "platform/regional.h"
#include "platform/socket.h"
#include "shell/command_line.h"
#include "shell/main_window.h"

namespace {

// The network side of the program, built in this one place.
struct Platform {
  std::unique_ptr<ISocketFactory> sockets;
  std::unique_ptr<IFtpClient> ftp;
  std::unique_ptr<IIcmpEcho> icmp;
};

Platform MakePlatform() {
  Platform p;
  p.sockets = NewSystemSockets();
  p.ftp = std::make_unique<FtpClient>(*p.sockets);
  p.icmp = std::make_unique<PosixIcmpEcho>();
  return p;
}

// Standard error is the program's own: under a service manager it goes to the journal. Qt
// notes on every start without a desktop session that the session's runtime folder is not
// set and that it uses a private one instead; the program needs no such folder, so the notice
// says nothing to the reader of the journal and is left out. Every other message of Qt's
// passes unchanged.
QtMessageHandler qtHandler = nullptr;

void PassQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg &&
      message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
    return;
  if (qtHandler) {
    qtHandler(type, context, message);
    return;
  }
  const QByteArray text = qFormatLogMessage(type, context, message).toLocal8Bit();
  std::fprintf(stderr, "%s\n", text.constData());
}

// The options that end the run before it starts; -1 for a command line that starts a run.
int AnswerCommandLine(const std::vector<std::string>& args, const char* argv0) {
  std::string name = argv0 ? argv0 : "exchange-agent";
  if (const auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  const auto answer = CommandLineAnswerFor(args, name);
  if (!answer) return -1;
  std::fputs(answer->text.c_str(), answer->toErrors ? stderr : stdout);
  return static_cast<int>(answer->status);
}

}  // namespace

bool EchoLogWanted(const char* echoSetting, const char* platformName) {
  if (echoSetting && std::strcmp(echoSetting, "1") == 0) return true;
  if (echoSetting && std::strcmp(echoSetting, "0") == 0) return false;
  return platformName && std::strcmp(platformName, "offscreen") == 0;
}

namespace {

// The application object of an offscreen run, which is never torn down (see RunExchangeAgent).
QApplication* applicationKept = nullptr;

// The window and the program's run in it, while the application object lives.
int RunWindow(const std::vector<std::string>& args) {
  QtMainWindow window;
  QtMessageBoxes boxes(window);
  bool echo = EchoLogWanted(std::getenv("EA_ECHO_LOG"),
                            QGuiApplication::platformName().toUtf8().constData());
  window.LogBox().SetEcho(echo);
  boxes.SetEcho(echo);

  // SIGTERM and SIGINT request the close at once, ending any wait of the cycle; the loop then
  // sees it too and closes the window as a click on the close box would. The descriptor stays
  // readable, so the notifier is switched off once it has fired.
  InstallCloseSignals();
  QSocketNotifier closeNotifier(CloseRequestFd(), QSocketNotifier::Read);
  QObject::connect(&closeNotifier, &QSocketNotifier::activated, &window, [&window, &closeNotifier] {
    closeNotifier.setEnabled(false);
    window.Close();
  });
  // The cycle's waits handle the window's events meanwhile (a repaint, the close box).
  SetWindowMessagePump([&window] { window.ProcessMessages(); });

  PosixProcessRunner processes;
  PosixDialer dialer(processes);
  Platform platform = MakePlatform();

  TfMain main(TfMainDeps{window, boxes, dialer, *platform.ftp, *platform.icmp, processes,
                         CurrentRegionalForms(), ProgramPath(), args});
  window.SetEvents(&main);

  main.Dispatch([&main] { main.FormCreate(); });
  window.show();
  window.RunMessageLoop();

  window.hide();
  main.Dispatch([&main] { main.FormDestroy(); });
  SetWindowMessagePump(nullptr);
  window.SetEvents(nullptr);
  return main.runStatus.ExitCode();
}

}  // namespace

int RunExchangeAgent(int argc, char** argv) {
  // Taken before Qt sees the command line: the first argument is always the configuration
  // file's name, even where it looks like one of Qt's own options.
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

  // Answered before Qt or the window is made: asking for help opens nothing and writes nothing.
  if (const int code = AnswerCommandLine(args, argc > 0 ? argv[0] : nullptr); code >= 0)
    return code;

  // A reader of the echoed log (or a peer) that goes away must cost a failed write, not the
  // program: FormDestroy still has to run.
  signal(SIGPIPE, SIG_IGN);

  qtHandler = qInstallMessageHandler(PassQtMessage);
  auto app = std::make_unique<QApplication>(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(kApplicationTitle));
  QApplication::setQuitOnLastWindowClosed(false);
  const int status = RunWindow(args);
  // Qt's offscreen platform, as it is torn down, makes its font database only to free it: the
  // whole system font configuration read at exit, for a run that drew no text. Everything of
  // the run has ended by now (the window, its last configuration writes, the log), and the
  // system takes back what the application object holds. A real display is torn down as
  // usual.
  if (QGuiApplication::platformName() == QStringLiteral("offscreen"))
    applicationKept = app.release();
  return status;
}
