#include "platform/win32/message_boxes.h"

namespace {

// The confirmation is placed in the middle of the screen, not over its owner. MessageBoxA has
// no such option, so the box is moved when it is first activated, before it is drawn.
thread_local HHOOK centringHook = nullptr;
thread_local HWND* centredBox = nullptr;

LRESULT CALLBACK CentreOnActivate(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE) {
    HWND box = reinterpret_cast<HWND>(wParam);
    RECT rect{};
    GetWindowRect(box, &rect);
    int width = rect.right - rect.left;
    int height = rect.bottom - rect.top;
    SetWindowPos(box, nullptr, (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
                 (GetSystemMetrics(SM_CYSCREEN) - height) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (centredBox) *centredBox = box;
    // Only the box itself: later activations (other windows) are left alone.
    HHOOK hook = centringHook;
    centringHook = nullptr;
    UnhookWindowsHookEx(hook);
    return CallNextHookEx(nullptr, code, wParam, lParam);
  }
  return CallNextHookEx(centringHook, code, wParam, lParam);
}

}  // namespace

Win32MessageBoxes::Win32MessageBoxes(Win32MainWindow& window) : window_(window) {
  window_.AddTerminateListener([this] {
    if (openConfirmation_)
      PostMessageA(openConfirmation_, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  });
}

void Win32MessageBoxes::ShowError(const std::string& text) {
  MessageBoxA(window_.Handle(), text.c_str(), kApplicationTitle, MB_OK | MB_ICONERROR);
}

bool Win32MessageBoxes::AskRetry(const std::string& text) {
  // A box that fails to open answers 0, which counts as Retry like every answer but Cancel.
  return MessageBoxA(window_.Handle(), text.c_str(), "", MB_RETRYCANCEL) != IDCANCEL;
}

bool Win32MessageBoxes::ConfirmWarning(const std::string& text) {
  if (window_.Terminated()) return false;
  // The hook records the box's handle as it opens, so that a close request made while it is
  // open (through its own message loop) can answer it with Cancel.
  centredBox = &openConfirmation_;
  centringHook = SetWindowsHookExA(WH_CBT, CentreOnActivate, nullptr, GetCurrentThreadId());
  int answer = MessageBoxA(window_.Handle(), text.c_str(), kWarningCaption,
                           MB_OKCANCEL | MB_ICONWARNING | MB_DEFBUTTON1);
  if (centringHook) {
    UnhookWindowsHookEx(centringHook);
    centringHook = nullptr;
  }
  centredBox = nullptr;
  openConfirmation_ = nullptr;
  return answer == IDOK && !window_.Terminated();
}
