#include "platform/win32/application.h"

#include <commctrl.h>

#include <exception>

#include "platform/close_request.h"
#include "platform/portable/ftp_client.h"
#include "platform/program_path.h"
#include "platform/regional.h"
#include "platform/win32/close_signal.h"
#include "platform/win32/dialer_rasphone.h"
#include "platform/win32/icmp_echo_win32.h"
#include "platform/win32/main_window.h"
#include "platform/win32/message_boxes.h"
#include "platform/win32/process_runner.h"
#include "platform/win32/unique_handle.h"
#include "shell/command_line.h"
#include "shell/main_window.h"

namespace {

// Loaded without LR_SHARED, so the icon is ours to destroy.
UniqueIcon ProgramIcon(HINSTANCE instance, int metricX, int metricY) {
  return UniqueIcon(
      static_cast<HICON>(LoadImageA(instance, "MAINICON", IMAGE_ICON, GetSystemMetrics(metricX),
                                    GetSystemMetrics(metricY), LR_DEFAULTCOLOR)));
}

// A program of the GUI subsystem has no console of its own: the text goes to the standard
// handle its starter gave it (a redirection) or else to the console of the one that started it,
// if any; otherwise nowhere, and the exit code alone tells the answer.
void PrintToStarter(const std::string& text, DWORD standardHandle) {
  HANDLE out = GetStdHandle(standardHandle);
  UniqueKernelHandle console;
  if (out == nullptr || out == INVALID_HANDLE_VALUE) {
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    console.reset(CreateFileA("CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr));
    if (!console) return;
    out = console.get();
  }
  // A console wants CR LF.
  std::string lines;
  for (char c : text) {
    if (c == '\n') lines += '\r';
    lines += c;
  }
  DWORD written = 0;
  WriteFile(out, lines.data(), static_cast<DWORD>(lines.size()), &written, nullptr);
}

// The options that end the run before it starts; -1 for a command line that starts a run.
int AnswerCommandLine(const std::vector<std::string>& args) {
  const auto answer = CommandLineAnswerFor(args, "ExchangeAgent.exe");
  if (!answer) return -1;
  PrintToStarter(answer->text, answer->toErrors ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  return static_cast<int>(answer->status);
}

}  // namespace

PlatformServices MakePlatform() {
  PlatformServices services;
  services.sockets = NewSystemSockets();
  services.ftp = std::make_unique<FtpClient>(*services.sockets);
  services.icmp = std::make_unique<Win32IcmpEcho>();
  return services;
}

int RunExchangeAgent(HINSTANCE instance, int showCommand, const std::vector<std::string>& args) {
  // Answered before the window is made: asking for help opens nothing and writes nothing.
  if (const int code = AnswerCommandLine(args); code >= 0) return code;
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_BAR_CLASSES};
  InitCommonControlsEx(&controls);

  try {
    // Declared before the window, so they are destroyed only after it has gone.
    const UniqueIcon icon = ProgramIcon(instance, SM_CXICON, SM_CYICON);
    const UniqueIcon smallIcon = ProgramIcon(instance, SM_CXSMICON, SM_CYSMICON);
    Win32MainWindow window(instance, icon.get(), smallIcon.get());
    Win32MessageBoxes boxes(window);
    auto owner = [&window] { return window.Handle(); };
    RasphoneDialer dialer(owner);
    Win32ProcessRunner processes(owner);
    PlatformServices platform = MakePlatform();

    TfMainDeps deps{window,
                    boxes,
                    dialer,
                    *platform.ftp,
                    *platform.icmp,
                    processes,
                    CurrentRegionalForms(),
                    ProgramPath(),
                    args};
    TfMain main(deps);
    window.SetEvents(&main);

    window.SetOnShutdown([&main] { main.Dispatch([&main] { main.FormDestroy(); }); });
    // The cycle's waits handle the window's messages as they come: WM_CLOSE and the end of the
    // session reach the window procedure during a login, a transfer or the wait for 1C.
    SetWindowMessagePump([&window] { window.ProcessMessages(); });
    InstallConsoleCloseHandler();
    window.RunAsHandler([&main] { main.Dispatch([&main] { main.FormCreate(); }); });
    ShowWindow(window.Handle(), showCommand);
    UpdateWindow(window.Handle());

    window.RunMessageLoop();
    window.Shutdown();
    SetWindowMessagePump(nullptr);
    NoteNormalExitDone();

    window.SetEvents(nullptr);
    return main.runStatus.ExitCode();
  } catch (const std::exception& e) {
    // Only the building of the window itself can fail here; the core's errors are shown by
    // its own dispatch.
    MessageBoxA(nullptr, e.what(), Win32MessageBoxes::kApplicationTitle, MB_OK | MB_ICONERROR);
    return 1;
  }
}
