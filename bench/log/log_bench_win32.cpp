// log_bench LINES: the Win32 window, shown (run it under Wine or on Windows).
#include <windows.h>

#include <commctrl.h>
#include <psapi.h>

#include "bench/log/log_bench.h"
#include "platform/portable/ftp_client.h"
#include "platform/regional.h"
#include "platform/socket.h"
#include "platform/win32/dialer_rasphone.h"
#include "platform/win32/icmp_echo_win32.h"
#include "platform/win32/main_window.h"
#include "platform/win32/message_boxes.h"
#include "platform/win32/process_runner.h"
#include "shell/main_window.h"

namespace {

// WorkingSetSize is already in bytes, so no page size is needed here. A failed query gives 0.
int64_t ResidentBytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return static_cast<int64_t>(counters.WorkingSetSize);
}

}  // namespace

int main(int argc, char** argv) {
  const int lines = LinesArgument(argc, argv);
  if (lines == 0) return 2;
  // The common control classes have to be registered before a window creates controls of these
  // classes.
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_BAR_CLASSES};
  InitCommonControlsEx(&controls);

  Win32MainWindow window(GetModuleHandleA(nullptr), nullptr);
  Win32MessageBoxes boxes(window);
  // Looks the handle up at each call instead of fixing it now. It captures window by reference, so
  // window must outlive the dialer and the process runner.
  auto owner = [&window] { return window.Handle(); };
  RasphoneDialer dialer(owner);
  Win32ProcessRunner processes(owner);
  auto sockets = NewSystemSockets();
  FtpClient ftp(*sockets);
  Win32IcmpEcho icmp;
  TfMain main(TfMainDeps{window,
                         boxes,
                         dialer,
                         ftp,
                         icmp,
                         processes,
                         CurrentRegionalForms(),
                         "C:\\nonexistent\\ExchangeAgent.exe",
                         {}});
  window.SetEvents(&main);
  window.Timer().SetEnabled(false);
  ShowWindow(window.Handle(), SW_SHOWNOACTIVATE);
  UpdateWindow(window.Handle());

  HWND list = window.ListHandle();
  LogBenchWindow bench{"Win32 window", main,
                       [list](int step) {
                         // SendMessageA returns only after the list has handled the move, so that
                         // work is timed. The position is packed as x in the low word and y in the
                         // high word: step 45 gives (55, 15).
                         SendMessageA(list, WM_MOUSEMOVE, 0,
                                      MAKELPARAM(10 + step % 50, 10 + step % 40));
                       },
                       [&window] {
                         window.ProcessMessages();
                         // Paints whatever part of the list is still invalid at once, so that the
                         // repaint is charged to this step and not to a later one.
                         UpdateWindow(window.ListHandle());
                       },
                       ResidentBytes};
  RunLogBench(bench, lines);
  // main is destroyed before window, which must not keep a pointer to it.
  window.SetEvents(nullptr);
  return 0;
}
