// The modal boxes: what each shows (caption, icon, buttons, default, place) and what each
// answer or way of closing it returns. A second thread plays the user.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/main_window.h"
#include "platform/win32/message_boxes.h"
#include "tests/win32/box_user.h"

namespace {

using namespace box_user;

class Win32BoxesTest : public ::testing::Test {
 protected:
  Win32BoxesTest() : window(GetModuleHandleA(nullptr), nullptr), boxes(window) {
    window.Timer().SetEnabled(false);
    ShowWindow(window.Handle(), SW_SHOWNORMAL);
  }
  Win32MainWindow window;
  Win32MessageBoxes boxes;
};

TEST_F(Win32BoxesTest, ErrorBoxHasTheApplicationTitleAnErrorIconAndOk) {
  User user([](const BoxView& box) { Click(box, IDOK); });
  boxes.ShowError("Unable to write to C:\\Prog\\config.ini.");
  ASSERT_TRUE(user.SawBox());
  EXPECT_EQ(user.View().caption, "Exchange Agent");
  EXPECT_EQ(user.View().text, "Unable to write to C:\\Prog\\config.ini.");
  EXPECT_TRUE(user.View().hasIcon);
  EXPECT_EQ(user.View().buttons, std::vector<int>{IDOK});
}

TEST_F(Win32BoxesTest, RetryBoxHasNoTitleNoIconAndOnlyCancelGivesUp) {
  struct Case {
    const char* how;
    std::function<void(const BoxView&)> act;
    bool retry;
  };
  const Case cases[] = {
      {"Retry", [](const BoxView& b) { Click(b, IDRETRY); }, true},
      {"Cancel", [](const BoxView& b) { Click(b, IDCANCEL); }, false},
      {"Escape", [](const BoxView& b) { PressEscape(b); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    User user(c.act);
    // The prompt's lines are parted by a lone carriage return.
    bool answer = boxes.AskRetry("Lock files are held.\rClose base Shop\rand retry.");
    ASSERT_TRUE(user.SawBox());
    EXPECT_EQ(answer, c.retry);
    EXPECT_EQ(user.View().caption, "");
    EXPECT_FALSE(user.View().hasIcon);
    std::vector<int> buttons = user.View().buttons;
    std::sort(buttons.begin(), buttons.end());
    EXPECT_EQ(buttons, (std::vector<int>{IDCANCEL, IDRETRY}));
  }
}

TEST_F(Win32BoxesTest, WarningConfirmationIsCentredWithOkAsDefault) {
  struct Case {
    const char* how;
    std::function<void(const BoxView&)> act;
    bool ok;
  };
  const Case cases[] = {
      {"OK", [](const BoxView& b) { Click(b, IDOK); }, true},
      {"Cancel", [](const BoxView& b) { Click(b, IDCANCEL); }, false},
      {"Escape", [](const BoxView& b) { PressEscape(b); }, false},
      {"close box", [](const BoxView& b) { CloseBox(b); }, false},
  };
  // Far from the screen's middle, so that a box placed over its owner would show it.
  SetWindowPos(window.Handle(), nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    User user(c.act);
    bool answer = boxes.ConfirmWarning("Load the data into Shop ?");
    ASSERT_TRUE(user.SawBox());
    EXPECT_EQ(answer, c.ok);
    const BoxView& box = user.View();
    EXPECT_EQ(box.caption, "Warning");
    EXPECT_EQ(box.text, "Load the data into Shop ?");
    EXPECT_TRUE(box.hasIcon);
    EXPECT_EQ(box.defaultButton, IDOK);
    std::vector<int> buttons = box.buttons;
    std::sort(buttons.begin(), buttons.end());
    EXPECT_EQ(buttons, (std::vector<int>{IDOK, IDCANCEL}));
    int centreX = (box.rect.left + box.rect.right) / 2;
    int centreY = (box.rect.top + box.rect.bottom) / 2;
    EXPECT_NEAR(centreX, GetSystemMetrics(SM_CXSCREEN) / 2, 1);
    EXPECT_NEAR(centreY, GetSystemMetrics(SM_CYSCREEN) / 2, 1);
  }
}

TEST(Win32BoxesClosing, EveryBoxGivesWayToACloseRequestWithItsSafeAnswer) {
  // Each box; true when it gave the safe answer.
  struct Kind {
    const char* what;
    std::function<bool(Win32MessageBoxes&)> show;
  } kinds[] = {
      {"error box", [](Win32MessageBoxes& b) { return b.ShowError("Disk full."), true; }},
      {"retry question", [](Win32MessageBoxes& b) { return !b.AskRetry("Locked\rRetry"); }},
      {"confirmation", [](Win32MessageBoxes& b) { return !b.ConfirmWarning("Load?"); }},
  };
  // How the close request comes: to the main window, or to the box alone (taskkill closes
  // every window of the process, the box perhaps first).
  struct Way {
    const char* what;
    bool toBox;
  } ways[] = {{"close of the main window", false}, {"close posted to the box", true}};
  for (const Kind& kind : kinds) {
    {
      SCOPED_TRACE(std::string(kind.what) + ", told before");
      Win32MainWindow window(GetModuleHandleA(nullptr), nullptr);
      Win32MessageBoxes boxes(window);
      window.Close();
      User user([](const BoxView& box) { Click(box, IDOK); }, 1500);
      // A box shown would have kept show() from returning until the user had answered it.
      EXPECT_TRUE(kind.show(boxes));
      EXPECT_FALSE(user.SawBox());
    }
    for (const Way& way : ways) {
      SCOPED_TRACE(std::string(kind.what) + ", " + way.what);
      Win32MainWindow window(GetModuleHandleA(nullptr), nullptr);
      window.Timer().SetEnabled(false);
      ShowWindow(window.Handle(), SW_SHOWNORMAL);
      Win32MessageBoxes boxes(window);
      HWND main = window.Handle();
      const bool toBox = way.toBox;
      User user([main, toBox](const BoxView& box) {
        PostMessageA(toBox ? box.hwnd : main, WM_CLOSE, 0, 0);
      });
      EXPECT_TRUE(kind.show(boxes));
      ASSERT_TRUE(user.SawBox());
      EXPECT_FALSE(user.Stuck()) << "the box stayed open after the close request";
      EXPECT_TRUE(window.Terminated());
    }
  }
}

TEST_F(Win32BoxesTest, OwnedByTheMainWindow) {
  HWND owner = nullptr;
  User user([&owner](const BoxView& box) {
    owner = GetWindow(box.hwnd, GW_OWNER);
    Click(box, IDCANCEL);
  });
  boxes.AskRetry("x");
  ASSERT_TRUE(user.SawBox());
  EXPECT_EQ(owner, window.Handle());
}

// Given a time limit, every box counts the seconds down under its text and then answers
// itself with its safe answer. A second thread reads the box's text as it changes.
TEST_F(Win32BoxesTest, EveryBoxWithATimeLimitAnswersItselfShowingTheSecondsLeft) {
  struct Kind {
    const char* what;
    std::function<bool(Win32MessageBoxes&, BoxWait&)> show;  // true: the safe answer
  } kinds[] = {
      {"error box",
       [](Win32MessageBoxes& b, BoxWait& w) { return b.ShowError("Disk full.", w), true; }},
      {"retry question",
       [](Win32MessageBoxes& b, BoxWait& w) { return !b.AskRetry("Disk full.", w); }},
      {"confirmation",
       [](Win32MessageBoxes& b, BoxWait& w) { return !b.ConfirmWarning("Disk full.", w); }},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.what);
    std::atomic<bool> done{false};
    std::mutex mutex;
    std::vector<std::string> shown;
    const DWORD uiThread = GetCurrentThreadId();
    std::thread reader([&] {
      while (!done) {
        FindBox find{uiThread};
        EnumThreadWindows(uiThread, FindDialog, reinterpret_cast<LPARAM>(&find));
        if (find.found) {
          BoxView view;
          EnumChildWindows(find.found, CollectChild, reinterpret_cast<LPARAM>(&view));
          std::lock_guard<std::mutex> lock(mutex);
          if (!view.text.empty() && (shown.empty() || shown.back() != view.text))
            shown.push_back(view.text);
        }
        Sleep(50);
      }
    });
    BoxWait wait{2, "Answers itself in %d s."};
    const DWORD start = GetTickCount();
    const bool safe = kind.show(boxes, wait);
    const DWORD took = GetTickCount() - start;
    done = true;
    reader.join();
    EXPECT_TRUE(safe);
    EXPECT_TRUE(wait.answeredItself);
    EXPECT_GE(took, 1900u);
    EXPECT_LT(took, 10000u);
    EXPECT_EQ(shown, (std::vector<std::string>{"Disk full.\n\nAnswers itself in 2 s.",
                                               "Disk full.\n\nAnswers itself in 1 s."}));
  }
  // Answered by a person first: that answer, and not answered by itself.
  User user([](const BoxView& box) { Click(box, IDOK); });
  BoxWait wait{5, "in %d s"};
  EXPECT_TRUE(boxes.ConfirmWarning("Load?", wait));
  EXPECT_FALSE(wait.answeredItself);
}

}  // namespace
