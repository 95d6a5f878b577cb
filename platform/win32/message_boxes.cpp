#include "platform/win32/message_boxes.h"

namespace {

// The boxes of this thread that are open now, innermost first, and the window whose close
// request they give way to. Two thread hooks watch them while any is open: one learns each
// box's handle as it is created (and centres the confirmation before it is drawn, which
// MessageBoxA has no option for); one sees the messages posted to it.
thread_local Win32MessageBoxes::OpenBox* openBoxes = nullptr;
thread_local Win32MainWindow* boxOwner = nullptr;
thread_local HHOOK creationHook = nullptr;
thread_local HHOOK postedHook = nullptr;

void Answer(const Win32MessageBoxes::OpenBox& box) {
  if (box.hwnd && IsWindow(box.hwnd))
    PostMessageA(box.hwnd, WM_COMMAND, MAKEWPARAM(box.safeAnswer, BN_CLICKED), 0);
}

bool IsDialog(HWND hwnd) {
  char name[16] = {};
  GetClassNameA(hwnd, name, sizeof name);
  return lstrcmpA(name, "#32770") == 0;
}

void CentreOnScreen(HWND box) {
  RECT rect{};
  GetWindowRect(box, &rect);
  int width = rect.right - rect.left;
  int height = rect.bottom - rect.top;
  SetWindowPos(box, nullptr, (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
               (GetSystemMetrics(SM_CYSCREEN) - height) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The text the box shows: with a time limit, the countdown line under the box's own text.
std::string ShownText(const Win32MessageBoxes::OpenBox& box) {
  if (!box.wait || box.wait->countdown.empty()) return *box.text;
  return *box.text + "\n\n" + CountdownText(box.wait->countdown, box.secondsLeft);
}

// The box's text control: the one static control that is no icon.
BOOL CALLBACK FindTextControl(HWND child, LPARAM param) {
  char name[16] = {};
  GetClassNameA(child, name, sizeof name);
  if (lstrcmpiA(name, "Static") == 0 &&
      (GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) != SS_ICON) {
    *reinterpret_cast<HWND*>(param) = child;
    return FALSE;
  }
  return TRUE;
}

// One second of a box's time limit has passed. Thread timers reach their procedure through the
// box's own message loop, like every message of this thread while the box is open.
void CALLBACK CountDown(HWND, UINT, UINT_PTR timer, DWORD) {
  for (auto* box = openBoxes; box; box = box->outer) {
    if (box->timer != timer) continue;
    if (--box->secondsLeft > 0) {
      HWND textControl = nullptr;
      if (box->hwnd)
        EnumChildWindows(box->hwnd, FindTextControl, reinterpret_cast<LPARAM>(&textControl));
      // Shorter or as long as the first text (the digits only ever shrink), so the box's layout,
      // made for that one, still holds it.
      if (textControl) SetWindowTextA(textControl, ShownText(*box).c_str());
      return;
    }
    KillTimer(nullptr, box->timer);
    box->timer = 0;
    box->wait->answeredItself = true;
    Answer(*box);
    return;
  }
}

LRESULT CALLBACK WatchCreation(int code, WPARAM wParam, LPARAM lParam) {
  Win32MessageBoxes::OpenBox* box = openBoxes;
  HWND hwnd = reinterpret_cast<HWND>(wParam);
  if (box && code == HCBT_CREATEWND && !box->hwnd && IsDialog(hwnd)) {
    box->hwnd = hwnd;
    // A close request that came in while the box was being made is answered now; the answer
    // waits in the queue until the box's own loop runs.
    if (boxOwner->Terminated()) Answer(*box);
  } else if (box && code == HCBT_ACTIVATE && box->centre && hwnd == box->hwnd) {
    box->centre = false;
    CentreOnScreen(hwnd);
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

// A WM_CLOSE posted to a box comes from outside the program (taskkill and the like close every
// window of a process this way; the user's close box sends it instead). It is a close request
// of the whole program: otherwise the box would end with it, while the one posted to the main
// window could arrive only after the cycle had gone on to its next step.
LRESULT CALLBACK WatchPosted(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HC_ACTION && wParam == PM_REMOVE) {
    const MSG* msg = reinterpret_cast<const MSG*>(lParam);
    if (msg->message == WM_CLOSE) {
      for (auto* box = openBoxes; box; box = box->outer) {
        if (box->hwnd && box->hwnd == msg->hwnd) {
          boxOwner->Close();
          break;
        }
      }
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

// Registers one box for the time it is open.
class BoxWatch {
 public:
  BoxWatch(Win32MainWindow& owner, Win32MessageBoxes::OpenBox& box) : box_(box) {
    box.outer = openBoxes;
    openBoxes = &box;
    if (box.outer) return;
    boxOwner = &owner;
    const DWORD thread = GetCurrentThreadId();
    creationHook = SetWindowsHookExA(WH_CBT, WatchCreation, nullptr, thread);
    postedHook = SetWindowsHookExA(WH_GETMESSAGE, WatchPosted, nullptr, thread);
  }
  ~BoxWatch() {
    openBoxes = box_.outer;
    if (box_.outer) return;
    if (creationHook) UnhookWindowsHookEx(creationHook);
    if (postedHook) UnhookWindowsHookEx(postedHook);
    creationHook = postedHook = nullptr;
    boxOwner = nullptr;
  }
  BoxWatch(const BoxWatch&) = delete;
  BoxWatch& operator=(const BoxWatch&) = delete;

 private:
  Win32MessageBoxes::OpenBox& box_;
};

}  // namespace

Win32MessageBoxes::Win32MessageBoxes(Win32MainWindow& window) : window_(window) {
  window_.AddTerminateListener([] {
    for (auto* box = openBoxes; box; box = box->outer) Answer(*box);
  });
}

int Win32MessageBoxes::Show(const std::string& text, const char* caption, UINT style, int safe,
                            bool centre, BoxWait& wait) {
  if (window_.Terminated()) return safe;
  OpenBox box{safe, centre};
  box.text = &text;
  int answer = 0;
  {
    BoxWatch watch(window_, box);
    if (wait.seconds > 0) {
      box.wait = &wait;
      box.secondsLeft = wait.seconds;
      box.timer = SetTimer(nullptr, 0, 1000, CountDown);
    }
    const std::string shown = ShownText(box);
    answer = MessageBoxA(window_.Handle(), shown.c_str(), caption, style);
    if (box.timer) KillTimer(nullptr, box.timer);
  }
  return window_.Terminated() || wait.answeredItself ? safe : answer;
}

void Win32MessageBoxes::ShowError(const std::string& text, BoxWait& wait) {
  Show(text, kApplicationTitle, MB_OK | MB_ICONERROR, IDOK, false, wait);
}

bool Win32MessageBoxes::AskRetry(const std::string& text, BoxWait& wait) {
  // A box that fails to open answers 0, which counts as Retry like every answer but Cancel.
  return Show(text, "", MB_RETRYCANCEL, IDCANCEL, false, wait) != IDCANCEL;
}

bool Win32MessageBoxes::ConfirmWarning(const std::string& text, BoxWait& wait) {
  return Show(text, kWarningCaption, MB_OKCANCEL | MB_ICONWARNING | MB_DEFBUTTON1, IDCANCEL, true,
              wait) == IDOK;
}
