// The exit status of real runs of ExchangeAgent.exe under Wine, each ending by itself
// (CloseWhenDone=1): one row per situation, with the code Task Scheduler would show and the line
// in LogFile that says why; the command-line answers create nothing at all.

#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>

#include "tests/loading/zip_writer.h"
#include "tests/retrieval/scripted_ftp_server.h"
#include "tests/win32/agent_run.h"

namespace {

using namespace agent_run;

const char kServerDate[] = "20260102030405";

struct Case {
  const char* name;
  std::string generalKeys;
  // The sections, for the program folder (no trailing backslash) and the server's port.
  std::function<std::string(const std::string& folder, int port)> sections;
  ScriptedFtpServer::Script server;  // none: the port refuses connections
  std::string argument;
  bool removeConfig;
  bool readOnlyConfig;
  DWORD exitCode;
  std::string line;  // a part of a line of LogFile; empty: no LogFile is written
  // A box to answer with OK, its text holding this ("{dir}": the program folder); empty: none.
  std::string box = {};
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::string Waiting(const std::string& folder) {
  return agent_run::Waiting(folder, "P", "plain.zip");
}

void ServeThePackage(FtpSession& session, int) {
  session.Login();
  session.Serve({{"/out/r.zip", {BuildZip({{"data.txt", "new rows", {}, false}}), kServerDate}}});
}

std::string NoSections(const std::string&, int) { return {}; }

const Case kCases[] = {
    // Not tried again: the retries' waits (5, 15, 45 s) have tests of their own.
    {"RefusedConnection", "Retries=0\r\n",
     [](const std::string& f, int port) { return Remote(f, port); }, nullptr, "", false, false, 7,
     "FTP login failed:"},
    {"MissingServerFile", "", [](const std::string& f, int port) { return Remote(f, port); },
     [](FtpSession& session, int) {
       session.Login();
       session.Serve({});
     },
     "", false, false, 7, "No access to updates: R"},
    // The stand-in 1C writes no exchange log: no success line, a load that failed.
    {"OneCReportsNoSuccess", "", [](const std::string& f, int) { return Waiting(f); }, nullptr, "",
     false, false, 6, "1C:Enterprise has finished"},
    {"OneCCannotStart", "PathTo1Cexe=no-such-folder\\1cv8.exe\r\n",
     [](const std::string& f, int) { return Waiting(f); }, nullptr, "", false, false, 6,
     "1C:Enterprise could not be started:"},
    {"ConfirmationAnswersItself", "",
     [](const std::string& f, int port) { return Remote(f, port, "PauseAfterDownload=1\r\n"); },
     ServeThePackage, "", false, false, 6,
     "Nobody answered the box in time; it answered itself: Cancel"},
    {"ErrorBoxAnswersItself", "", [](const std::string& f, int port) { return Remote(f, port); },
     [](FtpSession& session, int) {
       session.Login();
       session.Serve({{"/out/r.zip", {"x", "2026-01-02"}}});
     },
     "", false, false, 5, "Nobody answered the box in time; it answered itself: OK"},
    {"UnwritableConfig", "", NoSections, nullptr, "", false, true, 5, "Unable to write to "},
    // With no configuration nothing says whether anybody watches: a window on a screen shows
    // the reason in a box (which would answer itself after 120 s).
    {"ConfigMissing", "", NoSections, nullptr, "", true, false, 3, "", "{dir}\\config.ini: "},
    {"BadOption", "", NoSections, nullptr, "-x", false, false, 2, ""},
    {"Help", "", NoSections, nullptr, "/?", false, false, 0, ""},
    {"Version", "", NoSections, nullptr, "--version", false, false, 0, ""},
};

std::set<std::string> NamesIn(const std::string& folder) {
  std::set<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    names.insert(found.cFileName);
  } while (FindNextFileA(find, &found));
  FindClose(find);
  return names;
}

// The text of a box: its static control that holds text.
BOOL CALLBACK CollectText(HWND child, LPARAM param) {
  char cls[32] = {};
  GetClassNameA(child, cls, sizeof cls);
  char buffer[4096] = {};
  GetWindowTextA(child, buffer, sizeof buffer);
  if (lstrcmpiA(cls, "Static") == 0 && buffer[0]) *reinterpret_cast<std::string*>(param) = buffer;
  return TRUE;
}

class AgentExitTest : public AgentRun, public ::testing::WithParamInterface<Case> {};

TEST_P(AgentExitTest, TellsTheSchedulerHowTheRunWentAndTheLogSaysWhy) {
  const Case& c = GetParam();
  const std::string folder = Folder();
  ASSERT_NO_FATAL_FAILURE(AddDatabaseAndOneC());
  WriteFileBytes(dir.File("plain.zip"), BuildZip({{"data.txt", "rows", {}, false}}));

  std::unique_ptr<ScriptedFtpServer> server;
  int port = RefusingPort();
  if (c.server) {
    server = std::make_unique<ScriptedFtpServer>(c.server);
    port = server->Port();
  }
  const std::string config = dir.File("config.ini");
  const std::string oneC = c.generalKeys.find("PathTo1Cexe=") == std::string::npos
                               ? "PathTo1Cexe=" + dir.File("1cv8.exe") + "\r\n"
                               : std::string();
  WriteFileBytes(config, "[General]\r\nLanguage=en\r\nPingHost=127.0.0.1\r\n" + oneC +
                             "LogFile=agent.log\r\nCloseWhenDone=1\r\nBoxTimeout=2\r\n" +
                             c.generalKeys + c.sections(folder, port));
  if (c.removeConfig) {
    ASSERT_TRUE(DeleteFileA(config.c_str()));
  }
  if (c.readOnlyConfig) {
    ASSERT_TRUE(SetFileAttributesA(config.c_str(), FILE_ATTRIBUTE_READONLY));
  }
  const std::set<std::string> before = NamesIn(folder);

  Start(c.argument);
  if (!c.box.empty()) {
    const HWND box = WaitForWindow("#32770");
    ASSERT_NE(box, nullptr) << "no box appeared";
    ASSERT_TRUE(AnswersMessages(box));  // laid out and waiting in its own loop
    std::string text;
    EnumChildWindows(box, CollectText, reinterpret_cast<LPARAM>(&text));
    std::string expected = c.box;
    expected.replace(expected.find("{dir}"), 5, folder);
    EXPECT_NE(text.find(expected), std::string::npos) << text;
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  }
  const bool ended = WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0;
  if (c.readOnlyConfig) SetFileAttributesA(config.c_str(), FILE_ATTRIBUTE_NORMAL);
  ASSERT_TRUE(ended) << "it did not end by itself";
  DWORD exitCode = 99;
  GetExitCodeProcess(process.hProcess, &exitCode);
  if (server) server->Finish();

  EXPECT_EQ(exitCode, c.exitCode);
  if (!c.line.empty()) {
    const std::string log = ReadFileBytes(dir.File("agent.log"));
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
  } else {
    EXPECT_EQ(NamesIn(folder), before) << "a file was created or removed";
  }
}

INSTANTIATE_TEST_SUITE_P(Situations, AgentExitTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
