#include "platform/qt/application.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/portable/ftp_client.h"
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

// SIGTERM and SIGINT reach the window through a pipe, so that they are handled by the message
// loop like a click on the close box, never in the middle of a handler.
int signalPipe[2] = {-1, -1};

extern "C" void OnTerminationSignal(int) {
  int saved = errno;
  char byte = 1;
  ssize_t ignored = write(signalPipe[1], &byte, 1);
  (void)ignored;
  errno = saved;
}

bool InstallSignalPipe() {
  if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  return true;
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
  switch (ParseCommandLine(args)) {
    case CommandLineAction::kRun:
      return -1;
    case CommandLineAction::kHelp:
      std::fputs(UsageText(name).c_str(), stdout);
      return static_cast<int>(RunResult::kSuccess);
    case CommandLineAction::kVersion:
      std::fputs(VersionText(name).c_str(), stdout);
      return static_cast<int>(RunResult::kSuccess);
    case CommandLineAction::kBad:
      std::fputs(("Unknown option \"" + args[0] + "\".\n" + UsageText(name)).c_str(), stderr);
      return static_cast<int>(RunResult::kBadCommandLine);
  }
  return -1;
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

  std::unique_ptr<QSocketNotifier> signalNotifier;
  if (InstallSignalPipe()) {
    signalNotifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, &window, [&window] {
      char buffer[64];
      while (read(signalPipe[0], buffer, sizeof buffer) > 0) {
      }
      window.Close();
    });
  }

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
