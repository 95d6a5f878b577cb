// The Win32 main window: layout, components, the log's one-line scroll and hint, the timer and
// the closing rules (close requests, session end, the destroy handler run once).

#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/win32/main_window.h"
#include "tests/fakes/progress_cases.h"

namespace {

struct RecordingEvents : IWindowEvents {
  int timerTicks = 0;
  int mouseMoves = 0;
  std::function<void()> onTimer;
  void OnTimer() override {
    ++timerTicks;
    if (onTimer) onTimer();
  }
  void OnLogMouseMove() override { ++mouseMoves; }
};

// A child's rectangle in the client coordinates of its parent.
RECT ChildRect(HWND child) {
  RECT r{};
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

LOGFONTA FontOf(HWND hwnd) {
  LOGFONTA font{};
  auto handle = reinterpret_cast<HFONT>(SendMessageA(hwnd, WM_GETFONT, 0, 0));
  if (handle) GetObjectA(handle, sizeof font, &font);
  return font;
}

// Handles messages until done() or the deadline; true when done() came true.
bool PumpUntil(Win32MainWindow& window, const std::function<bool()>& done, DWORD deadlineMs) {
  DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > deadlineMs) return false;
    window.ProcessMessages();
    Sleep(10);
  }
  return true;
}

class Win32WindowTest : public ::testing::Test {
 protected:
  Win32WindowTest() : window(GetModuleHandleA(nullptr), nullptr) { window.SetEvents(&events); }
  RecordingEvents events;
  Win32MainWindow window;
};

TEST_F(Win32WindowTest, LayoutIsTheDesignedOne) {
  RECT client{};
  GetClientRect(window.Handle(), &client);
  EXPECT_EQ(client.right - client.left, 430);
  EXPECT_EQ(client.bottom - client.top, 202);

  // Single fixed border with caption, system menu and minimise box; no resizing, no maximise.
  LONG style = GetWindowLongA(window.Handle(), GWL_STYLE);
  EXPECT_EQ(style & WS_CAPTION, WS_CAPTION);
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_TRUE(style & WS_MINIMIZEBOX);
  EXPECT_FALSE(style & WS_THICKFRAME);
  EXPECT_FALSE(style & WS_MAXIMIZEBOX);
  EXPECT_EQ(GetClassLongPtrA(window.Handle(), GCLP_HBRBACKGROUND),
            static_cast<ULONG_PTR>(COLOR_BTNFACE + 1));

  struct Expected {
    const char* what;
    HWND hwnd;
    const char* className;
    RECT rect;
  };
  const Expected parts[] = {
      {"progress", window.ProgressHandle(), "msctls_progress32", {0, 0, 430, 33}},
      {"status", window.StatusHandle(), "Static", {0, 33, 430, 53}},
      {"log", window.ListHandle(), "ListBox", {0, 53, 430, 182}},
      {"last load", window.LastLoadHandle(), "Static", {0, 182, 430, 202}},
  };
  for (const auto& part : parts) {
    SCOPED_TRACE(part.what);
    ASSERT_NE(part.hwnd, nullptr);
    char cls[64] = {};
    GetClassNameA(part.hwnd, cls, sizeof cls);
    EXPECT_STRCASEEQ(cls, part.className);
    RECT r = ChildRect(part.hwnd);
    EXPECT_EQ(r.left, part.rect.left);
    EXPECT_EQ(r.top, part.rect.top);
    EXPECT_EQ(r.right, part.rect.right);
    EXPECT_EQ(r.bottom, part.rect.bottom);
  }

  // The log: 13-pixel items in the 8-point font, plain single selection, not sorted.
  EXPECT_EQ(SendMessageA(window.ListHandle(), LB_GETITEMHEIGHT, 0, 0), 13);
  LONG listStyle = GetWindowLongA(window.ListHandle(), GWL_STYLE);
  EXPECT_FALSE(listStyle & (LBS_SORT | LBS_MULTIPLESEL | LBS_EXTENDEDSEL));
  // Its rows are drawn from the log's own lines: the list box keeps no copy of them.
  EXPECT_EQ(listStyle & (LBS_NODATA | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS),
            LBS_NODATA | LBS_OWNERDRAWFIXED);

  struct FontCase {
    const char* what;
    HWND hwnd;
    LONG height;
  };
  for (const auto& f :
       {FontCase{"log", window.ListHandle(), -11}, FontCase{"status", window.StatusHandle(), -16},
        FontCase{"last load", window.LastLoadHandle(), -16}}) {
    SCOPED_TRACE(f.what);
    LOGFONTA font = FontOf(f.hwnd);
    EXPECT_EQ(font.lfHeight, f.height);
    EXPECT_STREQ(font.lfFaceName, "MS Sans Serif");
  }
}

TEST(Win32WindowIcon, TheProgramsIconsAreTheWindowsIcons) {
  HICON big = LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_WARNING));
  HICON small = LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_INFORMATION));
  ASSERT_NE(big, nullptr);
  ASSERT_NE(small, nullptr);
  Win32MainWindow window(GetModuleHandleA(nullptr), big, small);
  EXPECT_EQ(SendMessageA(window.Handle(), WM_GETICON, ICON_BIG, 0), reinterpret_cast<LRESULT>(big));
  EXPECT_EQ(SendMessageA(window.Handle(), WM_GETICON, ICON_SMALL, 0),
            reinterpret_cast<LRESULT>(small));
}

TEST_F(Win32WindowTest, ComponentsStartAtTheirDefaultsAndKeepWhatIsSet) {
  IProgressBar& bar = window.ProgressBar();
  EXPECT_EQ(bar.Min(), 0);
  EXPECT_EQ(bar.Max(), 100);
  EXPECT_EQ(bar.Position(), 0);
  bar.SetMax(5000);
  bar.SetMin(10);
  bar.SetPosition(2500);
  EXPECT_EQ(bar.Min(), 10);
  EXPECT_EQ(bar.Max(), 5000);
  EXPECT_EQ(bar.Position(), 2500);
  // The control's own range rules the position, as the component's does.
  bar.SetPosition(9000);
  EXPECT_EQ(bar.Position(), 5000);

  EXPECT_EQ(window.StatusText().Text(), "");
  EXPECT_EQ(window.LastLoad().Text(), "");
  // 8-bit text passes through the ANSI functions unchanged.
  const std::string ansi = "Received 12 Kb, \xE9\xE8 & co";
  window.StatusText().SetText(ansi);
  EXPECT_EQ(window.StatusText().Text(), ansi);
  window.SetCaption(ansi + std::string(16, ' ') + "0.1");
  EXPECT_EQ(window.Caption(), ansi + std::string(16, ' ') + "0.1");

  EXPECT_TRUE(window.Timer().Enabled());
  window.Timer().SetEnabled(false);
  EXPECT_FALSE(window.Timer().Enabled());
}

TEST_F(Win32WindowTest, ScrollLineDownMovesTheViewByOneLine) {
  IListBox& log = window.Log();
  HWND list = window.ListHandle();
  for (int i = 0; i < 40; ++i) log.AddItem("line " + std::to_string(i));
  auto items = log.Items();
  ASSERT_EQ(items.size(), 40u);
  EXPECT_EQ(items.front(), "line 0");
  EXPECT_EQ(items.back(), "line 39");

  auto top = [&] { return SendMessageA(list, LB_GETTOPINDEX, 0, 0); };
  EXPECT_EQ(top(), 0);
  log.ScrollLineDown();
  EXPECT_EQ(top(), 1);

  // Scrolled up by the user: each new line moves the view down by one, never to the end.
  SendMessageA(list, LB_SETTOPINDEX, 5, 0);
  log.AddItem("line 40");
  log.ScrollLineDown();
  EXPECT_EQ(top(), 6);

  // At the end the newest line stays in view.
  SendMessageA(list, LB_SETTOPINDEX, 40, 0);
  LRESULT lastTop = top();
  log.AddItem("line 41");
  log.ScrollLineDown();
  EXPECT_EQ(top(), lastTop + 1);
  RECT item{}, client{};
  SendMessageA(list, LB_GETITEMRECT, 41, reinterpret_cast<LPARAM>(&item));
  GetClientRect(list, &client);
  EXPECT_LE(item.bottom, client.bottom);
}

// What the tooltip is handed when it asks for its text.
std::string TipText(Win32MainWindow& window) {
  NMTTDISPINFOA info{};
  info.hdr.hwndFrom = window.TooltipHandle();
  info.hdr.idFrom = reinterpret_cast<UINT_PTR>(window.ListHandle());
  info.hdr.code = TTN_GETDISPINFOA;
  SendMessageA(window.Handle(), WM_NOTIFY, info.hdr.idFrom, reinterpret_cast<LPARAM>(&info));
  return info.lpszText ? std::string(info.lpszText) : "(none)";
}

TEST_F(Win32WindowTest, HintIsTheTextTheTooltipShows) {
  HWND tip = window.TooltipHandle();
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(SendMessageA(tip, TTM_GETTOOLCOUNT, 0, 0), 1);
  TOOLINFOA tool{};
  tool.cbSize = TTTOOLINFOA_V2_SIZE;
  ASSERT_TRUE(SendMessageA(tip, TTM_ENUMTOOLSA, 0, reinterpret_cast<LPARAM>(&tool)));
  EXPECT_EQ(tool.uId, reinterpret_cast<UINT_PTR>(window.ListHandle()));

  IListBox& log = window.Log();
  log.AddItem("before any mouse move");
  EXPECT_EQ(TipText(window), "");

  // A long log: the tip is asked for the whole text, not a copy cut to some length.
  std::string hint = "before any mouse move\r\n";
  for (int i = 0; i < 5000; ++i) {
    std::string line = "entry number " + std::to_string(i) + std::string(i % 61, 'x');
    log.AddItem(line);
    hint += line + "\r\n";
  }
  log.SetHintToWholeLog();
  log.SetShowHint(true);
  EXPECT_EQ(TipText(window), hint);

  // Lines added after the last mouse move are in the text the tip asks for next.
  for (const char* line : {"220-Welcome\r\n220 ready", "", "last"}) {
    log.AddItem(line);
    hint += std::string(line) + "\r\n";
  }
  EXPECT_EQ(TipText(window), hint);
  log.SetHintToWholeLog();
  EXPECT_EQ(TipText(window), hint);
  EXPECT_EQ(log.Items().size(), 5004u);
  EXPECT_EQ(log.Items()[5001], "220-Welcome\r\n220 ready");
}

TEST_F(Win32WindowTest, RowsAreDrawnFromTheLogsLines) {
  IListBox& log = window.Log();
  log.AddItem("first");
  log.AddItem("WWWWWWWWWWWWWWWW second");
  EXPECT_EQ(SendMessageA(window.ListHandle(), LB_GETCOUNT, 0, 0), 2);

  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 430, 13);
  ReleaseDC(nullptr, screen);
  HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
  struct Case {
    UINT state;
    int background, text;
  } cases[] = {{0, COLOR_WINDOW, COLOR_WINDOWTEXT},
               {ODS_SELECTED, COLOR_HIGHLIGHT, COLOR_HIGHLIGHTTEXT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    DRAWITEMSTRUCT item{};
    item.CtlType = ODT_LISTBOX;
    item.itemID = 1;
    item.itemAction = ODA_DRAWENTIRE;
    item.itemState = c.state;
    item.hwndItem = window.ListHandle();
    item.hDC = dc;
    item.rcItem = RECT{0, 0, 430, 13};
    EXPECT_TRUE(SendMessageA(window.Handle(), WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&item)));
    // The whole row in the background colour, the line's text in the text colour.
    EXPECT_EQ(GetPixel(dc, 425, 6), GetSysColor(c.background));
    int textPixels = 0;
    for (int x = 0; x < 100; ++x)
      for (int y = 0; y < 13; ++y) textPixels += GetPixel(dc, x, y) == GetSysColor(c.text);
    EXPECT_GT(textPixels, 20);
  }
  SelectObject(dc, oldBitmap);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

TEST_F(Win32WindowTest, LongLogKeepsTheOneLineScroll) {
  IListBox& log = window.Log();
  HWND list = window.ListHandle();
  const int lines = 20000;
  for (int i = 0; i < lines; ++i) {
    log.AddItem("entry " + std::to_string(i));
    log.ScrollLineDown();
  }
  RECT client{};
  GetClientRect(list, &client);
  const int fullRows = (client.bottom - client.top) / 13;
  EXPECT_EQ(SendMessageA(list, LB_GETTOPINDEX, 0, 0), lines - fullRows);
  SendMessageA(list, LB_SETTOPINDEX, 100, 0);
  log.AddItem("one more");
  log.ScrollLineDown();
  EXPECT_EQ(SendMessageA(list, LB_GETTOPINDEX, 0, 0), 101);
  EXPECT_EQ(log.Items().size(), static_cast<size_t>(lines) + 1);
  EXPECT_EQ(log.Items().back(), "one more");
}

// A line wider than the list can be read by scrolling sideways, as far as the widest line; the
// newest line stays in view above the sideways bar.
TEST_F(Win32WindowTest, LogScrollsSidewaysToItsWidestLine) {
  IListBox& log = window.Log();
  HWND list = window.ListHandle();
  for (int i = 0; i < 30; ++i) {
    log.AddItem("short " + std::to_string(i));
    log.ScrollLineDown();
  }
  const LRESULT shortExtent = SendMessageA(list, LB_GETHORIZONTALEXTENT, 0, 0);
  RECT client{};
  GetClientRect(list, &client);
  EXPECT_LT(shortExtent, client.right);
  // The list box shows its sideways bar only while the extent calls for one.
  EXPECT_FALSE(GetWindowLongA(list, GWL_STYLE) & WS_HSCROLL);

  const std::string wide = "Downloading " + std::string(120, 'W') + " end";
  log.AddItem(wide);
  log.ScrollLineDown();
  log.AddItem("short again");  // a shorter line after it keeps the extent
  log.ScrollLineDown();
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(list, WM_GETFONT, 0, 0)));
  SIZE size{};
  GetTextExtentPoint32A(dc, wide.data(), static_cast<int>(wide.size()), &size);
  DeleteDC(dc);
  EXPECT_EQ(SendMessageA(list, LB_GETHORIZONTALEXTENT, 0, 0), size.cx + 4);
  EXPECT_TRUE(GetWindowLongA(list, GWL_STYLE) & WS_HSCROLL);
  SCROLLINFO across{};
  across.cbSize = sizeof across;
  across.fMask = SIF_RANGE | SIF_PAGE;
  ASSERT_TRUE(GetScrollInfo(list, SB_HORZ, &across));
  EXPECT_GT(across.nMax - across.nMin + 1, static_cast<int>(across.nPage));
  GetClientRect(list, &client);
  const int fullRows = (client.bottom - client.top) / 13;
  EXPECT_EQ(SendMessageA(list, LB_GETTOPINDEX, 0, 0), 32 - fullRows);
}

TEST_F(Win32WindowTest, ProgressBarWithoutARangeIsEmptyAndStill) {
  IProgressBar& bar = window.ProgressBar();
  HWND control = window.ProgressHandle();
  for (const auto& c : kProgressCases) {
    SCOPED_TRACE(c.what);
    SetAsADownloadDoes(bar, c);
    PBRANGE range{};
    SendMessageA(control, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range));
    EXPECT_EQ(range.iLow, 0);
    EXPECT_EQ(range.iHigh, c.drawnMax);
    EXPECT_EQ(SendMessageA(control, PBM_GETPOS, 0, 0), c.drawnPosition);
  }
}

TEST_F(Win32WindowTest, MouseMovesOverTheLogReachTheHandler) {
  SendMessageA(window.ListHandle(), WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
  SendMessageA(window.ListHandle(), WM_MOUSEMOVE, 0, MAKELPARAM(6, 5));
  EXPECT_EQ(events.mouseMoves, 2);
  EXPECT_EQ(events.timerTicks, 0);
}

TEST_F(Win32WindowTest, TimerTicksUntilDisabled) {
  ASSERT_TRUE(PumpUntil(
      window, [&] { return events.timerTicks >= 1; }, 10000));
  window.Timer().SetEnabled(false);
  int ticks = events.timerTicks;
  PumpUntil(
      window, [] { return false; }, 1500);
  EXPECT_EQ(events.timerTicks, ticks);
}

TEST_F(Win32WindowTest, CloseRequestEndsTheLoopOnlyAfterTheRunningHandler) {
  std::string trace;
  events.onTimer = [&] {
    window.Timer().SetEnabled(false);
    trace += "tick;";
    PostMessageA(window.Handle(), WM_CLOSE, 0, 0);
    window.ProcessMessages();
    trace += window.Terminated() ? "closed-seen;" : "not-closed;";
    trace += "handler-done;";
  };
  int shutdowns = 0;
  window.SetOnShutdown([&] { ++shutdowns; });
  window.RunMessageLoop();
  trace += "loop-ended;";
  EXPECT_EQ(trace, "tick;closed-seen;handler-done;loop-ended;");
  EXPECT_TRUE(window.Terminated());
  // The window is still there for the destroy handler (it reads the position).
  EXPECT_TRUE(IsWindow(window.Handle()));
  EXPECT_EQ(shutdowns, 0);
  window.Shutdown();
  window.Shutdown();
  EXPECT_EQ(shutdowns, 1);
}

TEST_F(Win32WindowTest, SessionEndActsAsClosingAndRunsTheDestroyHandlerOnce) {
  int shutdowns = 0;
  window.SetOnShutdown([&] { ++shutdowns; });
  EXPECT_EQ(SendMessageA(window.Handle(), WM_QUERYENDSESSION, 0, 0), TRUE);
  EXPECT_TRUE(window.Terminated());
  EXPECT_EQ(shutdowns, 0);
  // No handler runs: the process may end as soon as this returns, so the handler runs now.
  SendMessageA(window.Handle(), WM_ENDSESSION, TRUE, 0);
  EXPECT_EQ(shutdowns, 1);
  window.RunMessageLoop();  // returns at once
  window.Shutdown();
  EXPECT_EQ(shutdowns, 1);
}

TEST_F(Win32WindowTest, SessionEndInsideAHandlerWaitsForIt) {
  int shutdowns = 0;
  int shutdownsSeenInHandler = -1;
  window.SetOnShutdown([&] { ++shutdowns; });
  events.onTimer = [&] {
    window.Timer().SetEnabled(false);
    SendMessageA(window.Handle(), WM_ENDSESSION, TRUE, 0);
    shutdownsSeenInHandler = shutdowns;
  };
  window.RunMessageLoop();
  EXPECT_EQ(shutdownsSeenInHandler, 0);
  window.Shutdown();
  EXPECT_EQ(shutdowns, 1);

  // Start-up code run as a handler (the create handler) is waited for the same way.
  Win32MainWindow starting(GetModuleHandleA(nullptr), nullptr);
  int startShutdowns = 0;
  starting.SetOnShutdown([&] { ++startShutdowns; });
  starting.RunAsHandler([&] {
    SendMessageA(starting.Handle(), WM_ENDSESSION, TRUE, 0);
    EXPECT_EQ(startShutdowns, 0);
  });
  EXPECT_TRUE(starting.Terminated());
  starting.Shutdown();
  EXPECT_EQ(startShutdowns, 1);
  // A cancelled session end (FALSE) is no close request at all.
  Win32MainWindow other(GetModuleHandleA(nullptr), nullptr);
  SendMessageA(other.Handle(), WM_ENDSESSION, FALSE, 0);
  EXPECT_FALSE(other.Terminated());
}

TEST_F(Win32WindowTest, CloseAndQuitMessagesSetTheTerminatedFlag) {
  EXPECT_FALSE(window.Terminated());
  PostMessageA(window.Handle(), WM_CLOSE, 0, 0);
  window.ProcessMessages();
  EXPECT_TRUE(window.Terminated());

  Win32MainWindow second(GetModuleHandleA(nullptr), nullptr);
  second.Close();
  EXPECT_TRUE(second.Terminated());
  second.RunMessageLoop();  // a terminated application's loop does not wait

  Win32MainWindow third(GetModuleHandleA(nullptr), nullptr);
  PostQuitMessage(0);
  third.ProcessMessages();
  EXPECT_TRUE(third.Terminated());
}

TEST_F(Win32WindowTest, PositionIsTheOuterTopLeftAlsoWhenMinimised) {
  window.SetTop(120);
  window.SetLeft(150);
  EXPECT_EQ(window.Top(), 120);
  EXPECT_EQ(window.Left(), 150);
  RECT outer{};
  GetWindowRect(window.Handle(), &outer);
  EXPECT_EQ(outer.top, 120);
  EXPECT_EQ(outer.left, 150);

  ShowWindow(window.Handle(), SW_SHOWMINNOACTIVE);
  window.ProcessMessages();
  if (!IsIconic(window.Handle())) GTEST_SKIP() << "this desktop does not minimise windows";
  EXPECT_EQ(window.Top(), 120);
  EXPECT_EQ(window.Left(), 150);
  window.SetLeft(200);
  ShowWindow(window.Handle(), SW_RESTORE);
  window.ProcessMessages();
  EXPECT_EQ(window.Left(), 200);
  EXPECT_EQ(window.Top(), 120);
}

}  // namespace
