#include "platform/win32/main_window.h"

#include <commctrl.h>

#include <stdexcept>

namespace {

constexpr UINT_PTR kTimerId = 1;
constexpr UINT_PTR kListSubclassId = 1;
constexpr int kStatusTop = Win32MainWindow::kProgressHeight;
constexpr int kListTop = kStatusTop + Win32MainWindow::kLabelHeight;
constexpr int kLastLoadTop = Win32MainWindow::kClientHeight - Win32MainWindow::kLabelHeight;
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD kExStyle = 0;
// More than the log's width can show: a longer line is cut before it is drawn.
constexpr size_t kMaxDrawnBytes = 1024;
// The blank left of a log line's text, and as much right of the widest one.
constexpr int kTextIndent = 2;

int ClientHeight(HWND hwnd) {
  RECT client{};
  GetClientRect(hwnd, &client);
  return client.bottom - client.top;
}

// "MS Sans Serif" at a pixel height, as the window was designed (8 pt = 11 px, 12 pt = 16 px
// at 96 dpi). The charset follows the system's ANSI code page.
HFONT DesignFont(int pixelHeight) {
  return CreateFontA(-pixelHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, "MS Sans Serif");
}

std::string WindowText(HWND hwnd) {
  int length = GetWindowTextLengthA(hwnd);
  if (length <= 0) return {};
  std::string text(static_cast<size_t>(length) + 1, '\0');
  int n = GetWindowTextA(hwnd, text.data(), length + 1);
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return text;
}

void RegisterWindowClass(HINSTANCE instance, WNDPROC proc) {
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  if (GetClassInfoExA(instance, Win32MainWindow::kClassName, &wc)) return;
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = instance;
  wc.hIcon = LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_APPLICATION));
  wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = Win32MainWindow::kClassName;
  if (!RegisterClassExA(&wc)) throw std::runtime_error("The window class cannot be registered.");
}

}  // namespace

// --- components ---

void Win32MainWindow::TimerPart::SetEnabled(bool on) {
  // Like a restarted component timer: the interval counts afresh from now.
  KillTimer(owner, kTimerId);
  enabled = on && SetTimer(owner, kTimerId, kTimerInterval, nullptr) != 0;
}

void Win32MainWindow::ProgressPart::SetMin(int value) {
  values.SetMin(value);
  Apply();
}
void Win32MainWindow::ProgressPart::SetMax(int value) {
  values.SetMax(value);
  Apply();
}
void Win32MainWindow::ProgressPart::SetPosition(int value) {
  values.SetPosition(value);
  Apply();
}
void Win32MainWindow::ProgressPart::Apply() {
  SendMessageA(hwnd, PBM_SETRANGE32, static_cast<WPARAM>(values.DrawnMin()), values.DrawnMax());
  SendMessageA(hwnd, PBM_SETPOS, static_cast<WPARAM>(values.DrawnPosition()), 0);
}

void Win32MainWindow::LabelPart::SetText(const std::string& text) {
  SetWindowTextA(hwnd, text.c_str());
}
std::string Win32MainWindow::LabelPart::Text() const { return WindowText(hwnd); }

void Win32MainWindow::ListPart::AddItem(const std::string& text) {
  lines.Add(text);
  // A list box without data takes no text: the new row is drawn from `lines`.
  SendMessageA(hwnd, LB_ADDSTRING, 0, 0);
  // Only the new line is measured: the widest so far is kept, never searched for.
  const std::string_view shown = std::string_view(text).substr(0, kMaxDrawnBytes);
  SIZE size{};
  if (!measure ||
      !GetTextExtentPoint32A(measure, shown.data(), static_cast<int>(shown.size()), &size))
    return;
  const int width = static_cast<int>(size.cx) + 2 * kTextIndent;
  if (width <= widest) return;
  widest = width;
  const int rowHeight = static_cast<int>(SendMessageA(hwnd, LB_GETITEMHEIGHT, 0, 0));
  const int rowsBefore = rowHeight > 0 ? ClientHeight(hwnd) / rowHeight : 0;
  SendMessageA(hwnd, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(widest), 0);
  // A sideways bar that comes takes a row off the view: the row at the bottom stays in view,
  // so that the one-line scroll of the entry still ends at the newest line.
  const int rowsLost = rowHeight > 0 ? rowsBefore - ClientHeight(hwnd) / rowHeight : 0;
  if (rowsLost > 0) {
    const LRESULT top = SendMessageA(hwnd, LB_GETTOPINDEX, 0, 0);
    SendMessageA(hwnd, LB_SETTOPINDEX, static_cast<WPARAM>(top + rowsLost), 0);
  }
}

void Win32MainWindow::ListPart::ScrollLineDown() {
  SendMessageA(hwnd, WM_VSCROLL, MAKEWPARAM(SB_LINEDOWN, 0), 0);
}

void Win32MainWindow::ListPart::SetHintToWholeLog() {
  // The tooltip asks for the text each time it shows (TTN_GETDISPINFO) and is handed the
  // lines' own text, so nothing is copied here. A tip on the screen is redrawn, but only when
  // lines came since it was asked last: a redraw fetches the whole log again.
  const bool changed = !hintIsWholeLog || lines.Count() != linesInTip;
  hintIsWholeLog = true;
  if (changed) SendMessageA(tooltip, TTM_UPDATE, 0, 0);
}

void Win32MainWindow::ListPart::SetShowHint(bool show) {
  SendMessageA(tooltip, TTM_ACTIVATE, show ? TRUE : FALSE, 0);
}

const char* Win32MainWindow::ListPart::HintText() const {
  return hintIsWholeLog ? lines.JoinedCString() : "";
}

void Win32MainWindow::ListPart::Draw(const DRAWITEMSTRUCT& item) const {
  RECT rect = item.rcItem;
  const bool selected = (item.itemState & ODS_SELECTED) != 0;
  SetBkColor(item.hDC, GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  SetTextColor(item.hDC, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
  std::string_view text;
  if (item.itemID != static_cast<UINT>(-1) && item.itemID < lines.Count())
    text = lines.Line(item.itemID).substr(0, kMaxDrawnBytes);
  // The list's own font, whether or not the list box chose it for this device context.
  HGDIOBJ oldFont =
      SelectObject(item.hDC, reinterpret_cast<HFONT>(SendMessageA(hwnd, WM_GETFONT, 0, 0)));
  // The list box shifts the row's rectangle left by as far as it is scrolled sideways.
  ExtTextOutA(item.hDC, rect.left + kTextIndent, rect.top, ETO_OPAQUE | ETO_CLIPPED, &rect,
              text.data(), static_cast<UINT>(text.size()), nullptr);
  SelectObject(item.hDC, oldFont);
  if (item.itemState & ODS_FOCUS) DrawFocusRect(item.hDC, &rect);
}

// --- the window ---

Win32MainWindow::Win32MainWindow(HINSTANCE instance, HICON icon, HICON smallIcon) {
  RegisterWindowClass(instance, WindowProc);
  RECT frame{0, 0, kClientWidth, kClientHeight};
  AdjustWindowRectEx(&frame, kStyle, FALSE, kExStyle);
  // The designed caption is always replaced at start; the position too.
  hwnd_ = CreateWindowExA(kExStyle, kClassName, "0.1", kStyle, 100, 100, frame.right - frame.left,
                          frame.bottom - frame.top, nullptr, nullptr, instance, this);
  if (!hwnd_) throw std::runtime_error("The main window cannot be created.");
  // The destructor runs only for a finished window: until then a step that throws must take the
  // window (whose messages still reach this object) and the fonts down here.
  try {
    Build(instance, icon, smallIcon);
  } catch (...) {
    Destroy();
    throw;
  }
}

void Win32MainWindow::Build(HINSTANCE instance, HICON icon, HICON smallIcon) {
  // The frame's metrics may differ from what AdjustWindowRectEx assumed (themes, Wine's
  // decorations): correct the outer size until the client area is exactly the designed one.
  RECT client{};
  GetClientRect(hwnd_, &client);
  int dw = kClientWidth - (client.right - client.left);
  int dh = kClientHeight - (client.bottom - client.top);
  if (dw != 0 || dh != 0) {
    RECT outer{};
    GetWindowRect(hwnd_, &outer);
    SetWindowPos(hwnd_, nullptr, 0, 0, outer.right - outer.left + dw, outer.bottom - outer.top + dh,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  if (icon) SendMessageA(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  if (smallIcon || icon)
    SendMessageA(hwnd_, WM_SETICON, ICON_SMALL,
                 reinterpret_cast<LPARAM>(smallIcon ? smallIcon : icon));
  formFont_ = DesignFont(11);
  labelFont_ = DesignFont(16);
  SendMessageA(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(formFont_), FALSE);
  CreateComponents(instance);
}

void Win32MainWindow::CreateComponents(HINSTANCE instance) {
  auto child = [&](DWORD exStyle, const char* cls, DWORD style, int top, int height) {
    HWND h = CreateWindowExA(exStyle, cls, "", WS_CHILD | WS_VISIBLE | style, 0, top, kClientWidth,
                             height, hwnd_, nullptr, instance, nullptr);
    if (!h) throw std::runtime_error(std::string("The window component cannot be created: ") + cls);
    return h;
  };
  progress_.hwnd = child(0, PROGRESS_CLASSA, 0, 0, kProgressHeight);
  progress_.Apply();

  status_.hwnd = child(0, "STATIC", SS_LEFT | SS_NOPREFIX, kStatusTop, kLabelHeight);
  SendMessageA(status_.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(labelFont_), FALSE);

  // No integral height: the list fills the middle exactly, as designed. Its rows are drawn
  // here from the log's own lines (no data, fixed owner draw).
  list_.hwnd = child(
      WS_EX_CLIENTEDGE, "LISTBOX",
      WS_VSCROLL | WS_HSCROLL | WS_TABSTOP | LBS_NOINTEGRALHEIGHT | LBS_NODATA | LBS_OWNERDRAWFIXED,
      kListTop, kLastLoadTop - kListTop);
  SendMessageA(list_.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(formFont_), FALSE);
  // After the font, which would otherwise set the item height from its own metrics.
  SendMessageA(list_.hwnd, LB_SETITEMHEIGHT, 0, MAKELPARAM(kLogItemHeight, 0));
  list_.measure = CreateCompatibleDC(nullptr);
  if (!list_.measure) throw std::runtime_error("The log's lines cannot be measured.");
  SelectObject(list_.measure, formFont_);
  SetWindowSubclass(list_.hwnd, ListProc, kListSubclassId, reinterpret_cast<DWORD_PTR>(this));

  lastLoad_.hwnd = child(0, "STATIC", SS_LEFT | SS_NOPREFIX, kLastLoadTop, kLabelHeight);
  SendMessageA(lastLoad_.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(labelFont_), FALSE);

  list_.tooltip =
      CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr,
                      WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT, CW_USEDEFAULT,
                      CW_USEDEFAULT, CW_USEDEFAULT, hwnd_, nullptr, instance, nullptr);
  if (!list_.tooltip) throw std::runtime_error("The log's tooltip cannot be created.");
  TOOLINFOA tool{};
  tool.cbSize = TTTOOLINFOA_V2_SIZE;
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = hwnd_;
  tool.uId = reinterpret_cast<UINT_PTR>(list_.hwnd);
  tool.hinst = instance;
  tool.lpszText = LPSTR_TEXTCALLBACKA;
  SendMessageA(list_.tooltip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
  // A width turns on line breaks at CR LF, so the whole log shows one line per entry.
  SendMessageA(list_.tooltip, TTM_SETMAXTIPWIDTH, 0, GetSystemMetrics(SM_CXSCREEN));
  // Hints are off until the first mouse move over the log switches them on.
  SendMessageA(list_.tooltip, TTM_ACTIVATE, FALSE, 0);

  timer_.owner = hwnd_;
  timer_.SetEnabled(true);
}

Win32MainWindow::~Win32MainWindow() { Destroy(); }

void Win32MainWindow::Destroy() {
  if (hwnd_ && IsWindow(hwnd_)) {
    KillTimer(hwnd_, kTimerId);
    RemoveWindowSubclass(list_.hwnd, ListProc, kListSubclassId);
    SetWindowLongPtrA(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
  // Before the font it holds.
  if (list_.measure) DeleteDC(list_.measure);
  list_.measure = nullptr;
  if (formFont_) DeleteObject(formFont_);
  if (labelFont_) DeleteObject(labelFont_);
  hwnd_ = nullptr;
  formFont_ = labelFont_ = nullptr;
}

LRESULT CALLBACK Win32MainWindow::WindowProc(HWND hwnd, UINT message, WPARAM wParam,
                                             LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Win32MainWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcA(hwnd, message, wParam, lParam);
  if (!self->hwnd_) self->hwnd_ = hwnd;
  return self->Handle(message, wParam, lParam);
}

LRESULT Win32MainWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_TIMER:
      if (wParam == kTimerId && timer_.enabled) RunHandler(&IWindowEvents::OnTimer);
      return 0;
    case WM_CLOSE:
      // The window stays until the loop has ended and the destroy handler has run.
      Terminate();
      return 0;
    case WM_QUERYENDSESSION:
      Terminate();
      return TRUE;
    case WM_ENDSESSION:
      if (wParam) {
        Terminate();
        if (handlerDepth_ == 0) Shutdown();
      }
      return 0;
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lParam);
      if (header->hwndFrom == list_.tooltip && header->code == TTN_GETDISPINFOA) {
        auto* info = reinterpret_cast<NMTTDISPINFOA*>(lParam);
        // The tooltip copies the text before this returns.
        info->lpszText = const_cast<char*>(list_.HintText());
        list_.linesInTip = list_.lines.Count();
        return 0;
      }
      break;
    }
    case WM_MEASUREITEM: {
      // Sent while the list is being created, before its handle is known; it is the window's
      // only owner-drawn control.
      auto* measure = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
      if (measure->CtlType != ODT_LISTBOX) break;
      measure->itemHeight = kLogItemHeight;
      return TRUE;
    }
    case WM_DRAWITEM: {
      auto* item = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
      if (item->hwndItem != list_.hwnd) break;
      list_.Draw(*item);
      return TRUE;
    }
    default:
      break;
  }
  return DefWindowProcA(hwnd_, message, wParam, lParam);
}

LRESULT CALLBACK Win32MainWindow::ListProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                           UINT_PTR, DWORD_PTR self) {
  if (message == WM_MOUSEMOVE)
    reinterpret_cast<Win32MainWindow*>(self)->RunHandler(&IWindowEvents::OnLogMouseMove);
  return DefSubclassProc(hwnd, message, wParam, lParam);
}

void Win32MainWindow::RunHandler(void (IWindowEvents::*handler)()) {
  if (!events_) return;
  IWindowEvents* events = events_;
  RunAsHandler([events, handler] { (events->*handler)(); });
}

void Win32MainWindow::RunAsHandler(const std::function<void()>& handler) {
  ++handlerDepth_;
  try {
    handler();
  } catch (...) {
    // The core's dispatch shows its errors itself; nothing may unwind through the system.
  }
  --handlerDepth_;
}

void Win32MainWindow::Terminate() {
  terminated_ = true;
  for (auto& listener : terminateListeners_) listener();
}

void Win32MainWindow::AddTerminateListener(std::function<void()> listener) {
  terminateListeners_.push_back(std::move(listener));
}

void Win32MainWindow::Shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  KillTimer(hwnd_, kTimerId);
  timer_.enabled = false;
  if (onShutdown_) onShutdown_();
}

void Win32MainWindow::RunMessageLoop() {
  MSG msg;
  while (!terminated_) {
    BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    if (got == 0 || got == -1) {
      Terminate();
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

void Win32MainWindow::ProcessMessages() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      Terminate();
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

void Win32MainWindow::SetCaption(const std::string& caption) {
  SetWindowTextA(hwnd_, caption.c_str());
}

std::string Win32MainWindow::Caption() const { return WindowText(hwnd_); }

namespace {

// The window's outer rectangle in screen coordinates; for a minimised window the place it
// returns to, not the parking position far off the screen.
RECT PlacedRect(HWND hwnd) {
  RECT rect{};
  if (!IsIconic(hwnd)) {
    GetWindowRect(hwnd, &rect);
    return rect;
  }
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  GetWindowPlacement(hwnd, &placement);
  rect = placement.rcNormalPosition;
  // The normal position is kept relative to the work area.
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (GetMonitorInfoA(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor))
    OffsetRect(&rect, monitor.rcWork.left - monitor.rcMonitor.left,
               monitor.rcWork.top - monitor.rcMonitor.top);
  return rect;
}

}  // namespace

void Win32MainWindow::MoveTo(int left, int top) {
  if (IsIconic(hwnd_)) {
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    GetWindowPlacement(hwnd_, &placement);
    RECT now = PlacedRect(hwnd_);
    OffsetRect(&placement.rcNormalPosition, left - now.left, top - now.top);
    SetWindowPlacement(hwnd_, &placement);
    return;
  }
  SetWindowPos(hwnd_, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32MainWindow::SetTop(int top) { MoveTo(Left(), top); }
void Win32MainWindow::SetLeft(int left) { MoveTo(left, Top()); }
int Win32MainWindow::Top() const { return PlacedRect(hwnd_).top; }
int Win32MainWindow::Left() const { return PlacedRect(hwnd_).left; }
