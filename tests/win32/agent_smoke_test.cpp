// The real ExchangeAgent.exe in a program folder of its own: it starts, shows its window with
// the caption from language.ini, dials and hangs up through rasphone.exe, writes its log file,
// and stores its position at close. Only the process started here is ever ended.

#include "tests/win32/agent_run.h"

namespace {

using namespace agent_run;

TEST_F(AgentRun, StartsShowsItsWindowDialsAndStoresItsPositionAtClose) {
  const std::string config =
      "[General]\r\nConnectTo=Office line\r\nLogFile=agent.log\r\nTop=140\r\nLeft=160\r\n";
  // The named configuration is used instead of config.ini, which stays as it is.
  WriteFileBytes(dir.File("my config.ini"), config);
  const std::string untouched = "[General]\r\nTop=1\r\nLeft=1\r\n";
  WriteFileBytes(dir.File("config.ini"), untouched);

  Start("\"my config.ini\"");
  HWND window = WaitForWindow();
  ASSERT_NE(window, nullptr) << "no main window appeared";

  const std::string language = dir.File("language.ini");
  const std::string formCaption = Profile(language, "ua", "FormCaption");
  ASSERT_NE(formCaption, "<missing>");
  ASSERT_FALSE(formCaption.empty());
  char caption[512] = {};
  GetWindowTextA(window, caption, sizeof caption);
  EXPECT_EQ(std::string(caption), formCaption + std::string(16, ' ') + "0.1");

  RECT outer{}, client{};
  GetWindowRect(window, &outer);
  GetClientRect(window, &client);
  EXPECT_EQ(outer.top, 140);
  EXPECT_EQ(outer.left, 160);
  EXPECT_EQ(client.right, 430);
  EXPECT_EQ(client.bottom, 202);

  // Moved while it runs: the position stored is where the window is at the end.
  SetWindowPos(window, nullptr, 210, 190, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  PostMessageA(window, WM_CLOSE, 0, 0);
  ASSERT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0) << "it did not end";
  DWORD exitCode = 99;
  GetExitCodeProcess(process.hProcess, &exitCode);

  EXPECT_EQ(Profile(dir.File("my config.ini"), "General", "Top"), "190");
  EXPECT_EQ(Profile(dir.File("my config.ini"), "General", "Left"), "210");
  EXPECT_EQ(ReadFileBytes(dir.File("config.ini")), untouched);

  // Dialled at start and hung up at exit, both logged with the catalog's word.
  const std::string connection = Profile(language, "ua", "connection");
  ASSERT_NE(connection, "<missing>");
  std::string logged = ReadFileBytes(dir.File("agent.log"));
  EXPECT_EQ(Count(logged, " " + connection + " Office line\r\n"), 2u) << logged;
  // Closed before or after its cycle (with no section) ran, as the first probe came in time
  // or not; the exit status and the log agree on which.
  const std::string connected = Profile(language, "ua", "Connected");
  const std::string closedEarly = Profile(language, "ua", "RunClosedEarly");
  if (Count(logged, " " + connected + "\r\n") == 1) {
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(Count(logged, closedEarly), 0u) << logged;
  } else {
    EXPECT_EQ(exitCode, 9u);
    EXPECT_EQ(Count(logged, " " + closedEarly + "\r\n"), 1u) << logged;
  }
  const std::string dialler = DiallerCalls();
  EXPECT_EQ(Count(dialler, " -d Office line\r\n"), 1u) << dialler;
  EXPECT_EQ(Count(dialler, " -h Office line\r\n"), 1u) << dialler;
}

TEST_F(AgentRun, CarriesItsOwnIconAndNeedsNoCatalogToStart) {
  // Without language.ini, and with an empty config.ini: the caption is the blanks and the
  // version alone.
  DeleteFileA(dir.File("language.ini").c_str());
  WriteFileBytes(dir.File("config.ini"), "");
  Start("");
  HWND window = WaitForWindow();
  ASSERT_NE(window, nullptr) << "no main window appeared";
  char caption[512] = {};
  GetWindowTextA(window, caption, sizeof caption);
  EXPECT_EQ(std::string(caption), std::string(16, ' ') + "0.1");
  PostMessageA(window, WM_CLOSE, 0, 0);
  ASSERT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0) << "it did not end";
  // The position goes to config.ini at exit.
  EXPECT_EQ(Profile(dir.File("config.ini"), "General", "Top"), "100");
  EXPECT_EQ(Profile(dir.File("config.ini"), "General", "Left"), "100");

  HMODULE image = LoadLibraryExA(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(image, nullptr);
  EXPECT_NE(FindResourceA(image, "MAINICON", reinterpret_cast<LPCSTR>(RT_GROUP_ICON)), nullptr);
  FreeLibrary(image);
}

}  // namespace
