// The real ExchangeAgent.exe closed the way taskkill closes a program (WM_CLOSE posted to every
// window of the process) while one of its boxes is open: the box is answered with its safe
// button, the program ends normally (hung up, position stored, the run's exit code), and 1C is not
// started after the close. One table row per kind of box.

#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include "tests/loading/zip_writer.h"
#include "tests/retrieval/close_wait_cases.h"
#include "tests/retrieval/scripted_ftp_server.h"
#include "tests/win32/agent_run.h"

namespace {

using namespace agent_run;

struct Case {
  const char* name;  // the test's name
  bool closeWhenDone;
  std::string mdtm;  // the server's date of r.zip; empty: no server section
  // The sections of the configuration, for the program folder `folder` and the server's port.
  std::function<std::string(const std::string& folder, int port)> sections;
  std::vector<std::pair<const char*, const char*>> needLoad;  // expected afterwards
  // The sections without a server fail their login (7), a cycle ended by an error 5; the
  // close itself (9) is less serious than either.
  DWORD exitCode = 7;
};

// Names the row in the test's output instead of its bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const Case kCases[] = {
    {"ErrorBoxOfAnUnreadablePackage",
     false,
     "",
     [](const std::string& f, int) {
       return Waiting(f, "P", "broken.zip") + Waiting(f, "Q", "plain.zip");
     },
     {{"P", "1"}, {"Q", "1"}}},
    {"ErrorBoxOfAnUnreadablePackageWithCloseWhenDone",
     true,
     "",
     [](const std::string& f, int) {
       return Waiting(f, "P", "broken.zip") + Waiting(f, "Q", "plain.zip");
     },
     {{"P", "1"}, {"Q", "1"}}},
    {"LockFileRetryQuestion",
     false,
     "",
     [](const std::string& f, int) {
       return Waiting(f, "P", "config.zip") + Waiting(f, "Q", "plain.zip");
     },
     {{"P", "1"}, {"Q", "1"}}},
    {"LoadConfirmation",
     false,
     "20260102030405",
     [](const std::string& f, int port) {
       return Remote(f, port, "PauseAfterDownload=1\r\n") + Waiting(f, "Q", "plain.zip");
     },
     {{"R", "1"}, {"Q", "1"}}},
    {"ErrorBoxOfACycleEndedByAnUnreadableDateWithCloseWhenDone",
     true,
     "2026-01-02",
     [](const std::string& f, int port) {
       return Remote(f, port, "") + Waiting(f, "Q", "plain.zip");
     },
     {{"R", "<missing>"}, {"Q", "1"}},
     5},
};

// What taskkill without /F does: WM_CLOSE posted to every top-level window of the process.
BOOL CALLBACK PostClose(HWND hwnd, LPARAM pid) {
  DWORD owner = 0;
  GetWindowThreadProcessId(hwnd, &owner);
  if (owner == static_cast<DWORD>(pid)) PostMessageA(hwnd, WM_CLOSE, 0, 0);
  return TRUE;
}

class AgentCloseTest : public AgentRun, public ::testing::WithParamInterface<Case> {};

TEST_P(AgentCloseTest, CloseWhileTheBoxIsOpenAnswersItAndEndsTheProgramNormally) {
  const Case& c = GetParam();
  const std::string folder = Folder();
  ASSERT_NO_FATAL_FAILURE(AddDatabaseAndOneC());
  WriteFileBytes(dir.File("broken.zip"), "not an archive");
  WriteFileBytes(dir.File("plain.zip"), BuildZip({{"data.txt", "rows", {}, false}}));
  WriteFileBytes(dir.File("config.zip"), BuildZip({{"1Cv7.MD", "configuration", {}, false}}));
  // Held open by a database user for the whole run: the sweep cannot delete it.
  const std::string lock = Database(folder) + "base.lck";
  HANDLE held = CreateFileA(lock.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  std::unique_ptr<ScriptedFtpServer> server;
  int port = RefusingPort();
  if (!c.mdtm.empty()) {
    const std::string mdtm = c.mdtm;
    server = std::make_unique<ScriptedFtpServer>([mdtm](FtpSession& session, int) {
      session.Login();
      session.Serve({{"/out/r.zip", {BuildZip({{"data.txt", "new rows", {}, false}}), mdtm}}});
    });
    port = server->Port();
  }
  const std::string config = dir.File("config.ini");
  WriteFileBytes(config,
                 "[General]\r\nLanguage=en\r\nTop=140\r\nLeft=160\r\nPingHost=127.0.0.1\r\n"
                 "ConnectTo=Office line\r\nPathTo1Cexe=" +
                     dir.File("1cv8.exe") + "\r\n" +
                     (c.closeWhenDone ? "CloseWhenDone=1\r\n" : "") + c.sections(folder, port));

  Start("");
  const HWND box = WaitForWindow("#32770");
  ASSERT_NE(box, nullptr) << "no box appeared";
  ASSERT_TRUE(AnswersMessages(box)) << "the box's thread does not answer messages";
  EnumWindows(PostClose, static_cast<LPARAM>(process.dwProcessId));
  const bool ended = WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0;
  CloseHandle(held);
  ASSERT_TRUE(ended) << "it did not end after the close";
  DWORD exitCode = 99;
  GetExitCodeProcess(process.hProcess, &exitCode);
  EXPECT_EQ(exitCode, c.exitCode);
  if (server) {
    EXPECT_EQ(server->Finish(), "");
  }

  EXPECT_EQ(Profile(config, "General", "Top"), "140");
  EXPECT_EQ(Profile(config, "General", "Left"), "160");
  const std::string dialler = DiallerCalls();
  EXPECT_EQ(Count(dialler, " -d Office line\r\n"), 1u) << dialler;
  EXPECT_EQ(Count(dialler, " -h Office line\r\n"), 1u) << dialler;
  // No 1C run after the close; every section not done stays due.
  EXPECT_EQ(GetFileAttributesA(dir.File("1cv8.exe.out").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesA((Database(folder) + "syslog\\distrib.prm").c_str()),
            INVALID_FILE_ATTRIBUTES);
  for (const auto& [section, value] : c.needLoad)
    EXPECT_EQ(Profile(config, section, "NeedLoad"), value) << section;
}

INSTANTIATE_TEST_SUITE_P(EveryBox, AgentCloseTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& test) {
                           return std::string(test.param.name);
                         });

// Every wait of a run ends at WM_CLOSE and at the end of the session within seconds, and
// nothing is begun after it: the rows of tests/retrieval/close_wait_cases.h, each closed both
// ways.
enum class CloseBy { WmClose, EndOfSession };

struct WaitCase {
  CloseWaitCase wait;
  CloseBy by;
};

void PrintTo(const WaitCase& c, std::ostream* out) {
  *out << c.wait.name << (c.by == CloseBy::WmClose ? " WM_CLOSE" : " end of session");
}

std::vector<WaitCase> EveryWaitBothWays() {
  std::vector<WaitCase> all;
  for (const CloseWaitCase& c : CloseWaitCases())
    for (CloseBy by : {CloseBy::WmClose, CloseBy::EndOfSession}) all.push_back({c, by});
  return all;
}

class AgentWaitCloseTest : public AgentRun, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(AgentWaitCloseTest, TheCloseEndsTheWaitAndTheRunWithNothingBegunAfterIt) {
  const CloseWaitCase& c = GetParam().wait;
  const std::string folder = Folder();
  const std::string db = folder + "\\db\\", db2 = folder + "\\db2\\";
  for (const std::string& d : {db, db + "syslog", db2, db2 + "syslog"})
    ASSERT_TRUE(CreateDirectoryA(d.c_str(), nullptr)) << d;
  WriteFileBytes(folder + "\\r.zip", OldPackage());
  const std::string release = folder + "\\release", gone = folder + "\\gone";
  WriteFileBytes(db + "stand-in-1c.scenario",
                 "wait-for 30000 " + release + "\ntouch " + gone + "\n");

  std::atomic<bool> reached{false};
  ScriptedFtpServer rServer(
      [&](FtpSession& session, int) { c.script(session, [&] { reached = true; }); });
  ScriptedFtpServer sServer([](FtpSession& session, int) { ServeS(session); });
  const std::string config = CloseWaitConfig(c, folder, '\\', BuildFile(EA_STAND_IN_1C), db, db2,
                                             rServer.Port(), sServer.Port());
  WriteFileBytes(dir.File("config.ini"), config);
  const auto exists = [](const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  };
  const auto oneCRuns = [&] {
    return int(exists(db + "syslog\\stand-in-1c.received")) +
           int(exists(db2 + "syslog\\stand-in-1c.received"));
  };

  Start("");
  const HWND window = WaitForWindow();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(WaitFor([&] { return c.oneCRuns ? oneCRuns() == 1 : reached.load(); }, 60000));
  const size_t sCommandsAtClose = sServer.Commands().size();
  const int oneCRunsAtClose = oneCRuns();

  const DWORD closed = GetTickCount();
  if (GetParam().by == CloseBy::WmClose) {
    EnumWindows(PostClose, static_cast<LPARAM>(process.dwProcessId));
  } else {
    // As Windows does at log-off: the question, then the end; the process may be ended as
    // soon as the second message has been answered.
    DWORD_PTR answer = 0;
    ASSERT_NE(SendMessageTimeoutA(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF,
                                  SMTO_ABORTIFHUNG, 5000, &answer),
              0);
    EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE));
    // The question alone has ended the waits: the program may have ended its own way before
    // the end comes, and then there is no window left to take it.
    if (SendMessageTimeoutA(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 5000,
                            &answer) == 0) {
      EXPECT_FALSE(IsWindow(window)) << "the end of the session was not answered";
    }
    // The normal exit has run by now: the hang-up has been asked for.
    EXPECT_EQ(Count(DiallerCalls(), " -h "), 1u);
  }
  const bool ended = WaitForSingleObject(process.hProcess, 20000) == WAIT_OBJECT_0;
  const DWORD took = GetTickCount() - closed;
  WriteFileBytes(release, "");
  if (c.oneCRuns) {
    EXPECT_TRUE(WaitFor([&] { return exists(gone); }, 30000)) << "the stand-in did not end";
  }
  ASSERT_TRUE(ended) << "it did not end after the close";
  DWORD exitCode = 99;
  GetExitCodeProcess(process.hProcess, &exitCode);
  EXPECT_EQ(exitCode, 9u);
  EXPECT_LT(took, 5000u);
  EXPECT_EQ(oneCRuns(), oneCRunsAtClose) << "1C started after the close";
  EXPECT_EQ(oneCRunsAtClose, c.oneCRuns ? 1 : 0);
  const std::vector<std::string> sCommands = sServer.Commands();
  for (size_t i = sCommandsAtClose; i < sCommands.size(); ++i)
    EXPECT_NE(sCommands[i].rfind("USER", 0), 0u) << "a login after the close";
  // A close before the end of the download leaves the package and the configuration (the
  // position rewritten with the same values) as they were (what arrived is kept beside them for
  // the next run to resume); one during the load leaves both sections due.
  const std::string after = ReadFileBytes(dir.File("config.ini"));
  if (c.oneCRuns) {
    EXPECT_EQ(ReadFileBytes(folder + "\\r.zip"), NewPackage());
    EXPECT_EQ(IniValue(after, "R", "NeedLoad"), "1");
    EXPECT_EQ(IniValue(after, "S", "NeedLoad"), "1");
  } else {
    EXPECT_EQ(ReadFileBytes(folder + "\\r.zip"), OldPackage());
    EXPECT_EQ(after, config);
  }
  const std::string dialler = DiallerCalls();
  EXPECT_EQ(Count(dialler, " -h ea-test-no-such-line\r\n"), 1u) << dialler;
}

INSTANTIATE_TEST_SUITE_P(EveryWait, AgentWaitCloseTest, ::testing::ValuesIn(EveryWaitBothWays()),
                         [](const ::testing::TestParamInfo<WaitCase>& test) {
                           return std::string(test.param.wait.name) +
                                  (test.param.by == CloseBy::WmClose ? "_WmClose"
                                                                     : "_EndOfSession");
                         });

}  // namespace
