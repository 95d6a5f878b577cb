// The real ExchangeAgent.exe closed the way taskkill closes a program (WM_CLOSE posted to every
// window of the process) while one of its boxes is open: the box is answered with its safe
// button, the program ends normally (hung up, position stored, the run's exit code), and 1C is not
// started after the close. One table row per kind of box.

#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include "tests/loading/zip_writer.h"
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

std::string Database(const std::string& folder) { return folder + "\\db\\"; }

// A section whose package waits from an earlier run.
std::string Waiting(const std::string& folder, const std::string& name,
                    const std::string& package) {
  return "[" + name + "]\r\nSectionName=" + name + "\r\nToFile=" + folder + "\\" + package +
         "\r\nPathToDB=" + Database(folder) + "\r\nNeedLoad=1\r\n";
}

// A section that downloads /out/r.zip from the server on 127.0.0.1:port.
std::string Remote(const std::string& folder, int port, const std::string& keys) {
  return "[R]\r\nSectionName=R\r\nRemoteSystem=127.0.0.1:" + std::to_string(port) +
         "\r\nSystemUser=u\r\nSystemPassword=p\r\nFromFile=/out/r.zip\r\nToFile=" + folder +
         "\\r.zip\r\nPathToDB=" + Database(folder) + "\r\n" + keys;
}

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
  const std::string folder =
      dir.Path().back() == '\\' ? dir.Path().substr(0, dir.Path().size() - 1) : dir.Path();
  ASSERT_TRUE(CreateDirectoryA(Database(folder).c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA((Database(folder) + "syslog").c_str(), nullptr));
  ASSERT_TRUE(CopyFileA(BuildFile(EA_PROBE_CHILD).c_str(), dir.File("1cv8.exe").c_str(), FALSE));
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

}  // namespace
