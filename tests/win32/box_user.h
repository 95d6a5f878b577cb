#pragma once
// Plays the user of a modal box from a second thread: waits for the box of the calling
// thread, describes what it shows and then acts on it (clicks, Esc, close box...).

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace box_user {

struct BoxView {
  HWND hwnd = nullptr;
  std::string caption;
  std::string text;
  std::vector<int> buttons;  // control ids of the visible push buttons
  bool hasIcon = false;
  int defaultButton = 0;
  RECT rect{};
};

inline std::string TextOf(HWND hwnd) {
  char buffer[4096] = {};
  GetWindowTextA(hwnd, buffer, sizeof buffer);
  return buffer;
}

inline BOOL CALLBACK CollectChild(HWND child, LPARAM param) {
  auto* view = reinterpret_cast<BoxView*>(param);
  if (!IsWindowVisible(child)) return TRUE;
  char cls[32] = {};
  GetClassNameA(child, cls, sizeof cls);
  LONG style = GetWindowLongA(child, GWL_STYLE);
  if (lstrcmpiA(cls, "Button") == 0) {
    view->buttons.push_back(GetDlgCtrlID(child));
  } else if (lstrcmpiA(cls, "Static") == 0) {
    if ((style & SS_TYPEMASK) == SS_ICON) {
      if (SendMessageA(child, STM_GETICON, 0, 0) != 0) view->hasIcon = true;
    } else if (!TextOf(child).empty()) {
      view->text = TextOf(child);
    }
  }
  return TRUE;
}

struct FindBox {
  DWORD thread;
  HWND found = nullptr;
};

inline BOOL CALLBACK FindDialog(HWND hwnd, LPARAM param) {
  char cls[32] = {};
  GetClassNameA(hwnd, cls, sizeof cls);
  if (std::string(cls) == "#32770" && IsWindowVisible(hwnd)) {
    reinterpret_cast<FindBox*>(param)->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

// Plays the user on another thread: waits for the box of the given thread, describes it and
// then acts on it.
class User {
 public:
  explicit User(std::function<void(const BoxView&)> act, DWORD patienceMs = 60000)
      : uiThread_(GetCurrentThreadId()), patienceMs_(patienceMs), act_(std::move(act)) {
    worker_ = std::thread([this] { Run(); });
  }
  ~User() {
    if (worker_.joinable()) worker_.join();
  }
  bool SawBox() const { return saw_; }
  // The box stayed open after the user's action.
  bool Stuck() const { return stuck_; }
  const BoxView& View() const { return view_; }

 private:
  void Run() {
    DWORD start = GetTickCount();
    FindBox find{uiThread_};
    while (!find.found && GetTickCount() - start < patienceMs_) {
      EnumThreadWindows(uiThread_, FindDialog, reinterpret_cast<LPARAM>(&find));
      if (!find.found) Sleep(20);
    }
    if (!find.found) return;
    // A visible box whose thread answers a sent message is in its own loop, past the layout.
    DWORD_PTR answered = 0;
    if (!SendMessageTimeoutA(find.found, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &answered)) {
      stuck_ = true;
      PostMessageA(find.found, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
      return;
    }
    view_.hwnd = find.found;
    view_.caption = TextOf(find.found);
    EnumChildWindows(find.found, CollectChild, reinterpret_cast<LPARAM>(&view_));
    LRESULT def = SendMessageA(find.found, DM_GETDEFID, 0, 0);
    if (HIWORD(def) == DC_HASDEFID) view_.defaultButton = LOWORD(def);
    GetWindowRect(find.found, &view_.rect);
    saw_ = true;
    act_(view_);
    // Every way of answering must close the box; one left open is closed here, so that a
    // fault fails the test instead of hanging it.
    start = GetTickCount();
    while (IsWindow(find.found) && GetTickCount() - start < 5000) Sleep(20);
    if (IsWindow(find.found)) {
      stuck_ = true;
      PostMessageA(find.found, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    }
  }

  DWORD uiThread_;
  DWORD patienceMs_;
  std::function<void(const BoxView&)> act_;
  std::thread worker_;
  std::atomic<bool> saw_{false};
  std::atomic<bool> stuck_{false};
  BoxView view_;
};

inline void Click(const BoxView& box, int id) {
  PostMessageA(box.hwnd, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(box.hwnd, id)));
}

inline void PressEscape(const BoxView& box) {
  HWND focus = GetDlgItem(box.hwnd, box.defaultButton ? box.defaultButton : IDOK);
  PostMessageA(focus ? focus : box.hwnd, WM_KEYDOWN, VK_ESCAPE, 0);
  PostMessageA(focus ? focus : box.hwnd, WM_KEYUP, VK_ESCAPE, 0);
}

inline void CloseBox(const BoxView& box) { PostMessageA(box.hwnd, WM_CLOSE, 0, 0); }

}  // namespace box_user
