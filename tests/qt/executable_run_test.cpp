// The real exchange-agent program, run offscreen in a program folder of its own and stopped by
// a signal, as a service manager or a user at a terminal would stop it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/temp_dir.h"
#include "tests/loading/zip_writer.h"
#include "tests/qt/agent_child.h"
#include "tests/retrieval/close_wait_cases.h"
#include "tests/retrieval/scripted_ftp_server.h"

#ifndef EA_EXECUTABLE
#error EA_EXECUTABLE must name the built exchange-agent
#endif

namespace {

namespace fs = std::filesystem;
using namespace agent_child;

// Waits until the file exists; false after 30 s.
bool WaitForPath(const std::string& path) {
  for (int i = 0; i < 3000 && !fs::exists(path); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return fs::exists(path);
}

// True once the program's main thread blocks in its event loop's wait within 10 s. Right after
// a box was announced, that wait is the box's own loop.
bool WaitsForEvents(pid_t pid) {
  const std::string wchan = "/proc/" + std::to_string(pid) + "/wchan";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(wchan);
    std::string where;
    std::getline(in, where);
    if (where.find("poll") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(ExchangeAgentProgram, ConfigNamedOnTheCommandLineGetsThePositionAndConfigIniIsUntouched) {
  for (int signalNumber : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signalNumber == SIGTERM ? "SIGTERM" : "SIGINT");
    TempDir folder;
    // The program folder is where the executable is: it gets a copy of its own.
    const std::string program = folder.File("exchange-agent");
    fs::copy_file(EA_EXECUTABLE, program);
    fs::permissions(program, fs::perms::owner_all);
    WriteFileBytes(folder.File("language.ini"),
                   "[ua]\r\nconnection=З'єднання\r\n[en]\r\nconnection=Connection\r\n");
    const std::string configIni = "[General]\r\nTop=11\r\nLeft=12\r\nLanguage=ua\r\n";
    WriteFileBytes(folder.File("config.ini"), configIni);
    // No PingHost: the probe and the cycle stay out of the way. The entry names a connection
    // that cannot exist, so a real dialer on the machine does nothing with it.
    WriteFileBytes(folder.File("other.ini"),
                   "[General]\r\nLanguage=en\r\nConnectTo=ea-test-no-such-line\r\n"
                   "PingHost=ea-test-no-such-host.invalid\r\n");

    Child run = Start(program, "other.ini");
    ASSERT_GT(run.pid, 0);
    // The dial line is logged in FormCreate, in the language other.ini chose.
    ASSERT_TRUE(ReadUntil(run, "Connection ea-test-no-such-line\n")) << run.seen;
    ASSERT_EQ(kill(run.pid, signalNumber), 0);
    // Closed while it was still waiting for the network: the cycle never ran.
    EXPECT_EQ(WaitExit(run), 9);
    ReadUntil(run, "\n\n");  // drain to the end (returns false at end of output)
    close(run.out);

    // Without NetworkManager on this machine the dial says so once (the built-in text: the
    // catalog here has none).
    const bool nmcli = access("/usr/bin/nmcli", X_OK) == 0 || access("/bin/nmcli", X_OK) == 0 ||
                       access("/usr/local/bin/nmcli", X_OK) == 0;
    EXPECT_EQ(
        run.seen,
        std::string("Connection ea-test-no-such-line\n") +
            (nmcli ? "" : "The dial-up program was not found, ConnectTo is not dialled: nmcli\n") +
            "The run was ended by a close request before its cycle finished.\n"
            "Connection ea-test-no-such-line\n");  // and hang-up
    EXPECT_EQ(ReadFileBytes(folder.File("other.ini")),
              "[General]\r\nLanguage=en\r\nConnectTo=ea-test-no-such-line\r\n"
              "PingHost=ea-test-no-such-host.invalid\r\nTop=100\r\nLeft=100\r\n");
    EXPECT_EQ(ReadFileBytes(folder.File("config.ini")), configIni);
  }
}

// A program folder for one run through the cycle: the probe answers at once (127.0.0.1), the
// sections load from [P] and [Q] or download from a scripted server, and "1C" is a script that
// only notes that it was started.
class BoxRun {
 public:
  BoxRun() {
    program = folder.File("exchange-agent");
    fs::copy_file(EA_EXECUTABLE, program);
    fs::permissions(program, fs::perms::owner_all);
    WriteFileBytes(folder.File("language.ini"),
                   "[en]\r\nconnection=Connection\r\nConnected=Connected\r\n"
                   "NoPingPermission=No ICMP permission\r\n"
                   "MessageUpdateConfig1=Lock files are held.\r\n");
    WriteFileBytes(folder.File("1cv8"),
                   "#!/bin/sh\necho \"$@\" >> \"" + folder.File("1c-started") + "\"\n");
    fs::permissions(folder.File("1cv8"), fs::perms::owner_all);
    fs::create_directories(Database() + "syslog");
    WriteFileBytes(folder.File("plain.zip"), BuildZip({{"data.txt", "rows", {}, false}}));
  }

  std::string Database() const { return folder.File("db") + "/"; }
  // A section loading a package that waits from an earlier run.
  std::string Waiting(const std::string& name, const std::string& package) const {
    return "[" + name + "]\r\nSectionName=" + name + "\r\nToFile=" + folder.File(package) +
           "\r\nPathToDB=" + Database() + "\r\nNeedLoad=1\r\n";
  }
  // A section downloading /out/r.zip from the server on 127.0.0.1:port.
  std::string Remote(int port, const std::string& keys) const {
    return "[R]\r\nSectionName=R\r\nRemoteSystem=127.0.0.1:" + std::to_string(port) +
           "\r\nSystemUser=u\r\nSystemPassword=p\r\nFromFile=/out/r.zip\r\nToFile=" +
           folder.File("r.zip") + "\r\nPathToDB=" + Database() + "\r\n" + keys;
  }
  void Configure(const std::string& generalKeys, const std::string& sections) {
    WriteFileBytes(folder.File("config.ini"),
                   "[General]\r\nLanguage=en\r\nTop=40\r\nLeft=50\r\nPingHost=127.0.0.1\r\n"
                   "ConnectTo=ea-test-no-such-line\r\nPathTo1Cexe=" +
                       folder.File("1cv8") + "\r\n" + generalKeys + sections);
  }
  std::string Key(const std::string& section, const std::string& key) const {
    const std::string text = ReadFileBytes(folder.File("config.ini"));
    size_t at = text.find("[" + section + "]\r\n");
    if (at == std::string::npos) return "<no section>";
    size_t end = text.find("\r\n[", at + 1);
    size_t found = text.find("\r\n" + key + "=", at);
    if (found == std::string::npos || found > end) return "<missing>";
    found += key.size() + 3;
    return text.substr(found, text.find("\r\n", found) - found);
  }

  TempDir folder;
  std::string program;
};

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(ExchangeAgentProgram, SigtermWhileABoxIsOpenAnswersItAndEndsTheProgramNormally) {
  // A server for the sections that download: it serves r.zip (the download completes) or, with
  // a date that cannot be read, makes the freshness check fail with an error.
  const std::string goodDate = "20260102030405";
  struct Case {
    const char* box;
    bool closeWhenDone;
    std::string mdtm;  // empty: no server section
    std::function<std::string(BoxRun&, int port)> sections;
    // Expected after the run: NeedLoad per section.
    std::vector<std::pair<std::string, std::string>> needLoad;
    // The sections without a server fail their login (7), a cycle ended by an error 5; the
    // close itself (9) is less serious than either.
    int exitCode = 7;
  };
  const Case cases[] = {
      {"error box of an unreadable package",
       false,
       "",
       [](BoxRun& r, int) { return r.Waiting("P", "broken.zip") + r.Waiting("Q", "plain.zip"); },
       {{"P", "1"}, {"Q", "1"}}},
      {"error box of an unreadable package, CloseWhenDone",
       true,
       "",
       [](BoxRun& r, int) { return r.Waiting("P", "broken.zip") + r.Waiting("Q", "plain.zip"); },
       {{"P", "1"}, {"Q", "1"}}},
      {"lock-file retry question",
       false,
       "",
       [](BoxRun& r, int) { return r.Waiting("P", "config.zip") + r.Waiting("Q", "plain.zip"); },
       {{"P", "1"}, {"Q", "1"}}},
      {"load confirmation",
       false,
       goodDate,
       [](BoxRun& r, int port) {
         return r.Remote(port, "PauseAfterDownload=1\r\n") + r.Waiting("Q", "plain.zip");
       },
       {{"R", "1"}, {"Q", "1"}}},
      {"error box of a cycle ended by an unreadable date, CloseWhenDone",
       true,
       "2026-01-02",
       [](BoxRun& r, int port) { return r.Remote(port, "") + r.Waiting("Q", "plain.zip"); },
       {{"R", "<missing>"}, {"Q", "1"}},
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    BoxRun run;
    WriteFileBytes(run.folder.File("broken.zip"), "not an archive");
    WriteFileBytes(run.folder.File("config.zip"),
                   BuildZip({{"1Cv7.MD", "configuration", {}, false}}));
    // Held by a database user: read-only, so the sweep cannot delete it.
    const std::string lock = run.Database() + "base.lck";
    WriteFileBytes(lock, "");
    fs::permissions(lock, fs::perms::owner_read);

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
    run.Configure(c.closeWhenDone ? "CloseWhenDone=1\r\n" : "", c.sections(run, port));

    Child child = Start(run.program, "config.ini", true);
    ASSERT_GT(child.pid, 0);
    const bool boxOpened = ReadUntil(child, "Exchange Agent: ");
    if (!boxOpened && child.seen.find("No ICMP permission") != std::string::npos) {
      kill(child.pid, SIGKILL);
      waitpid(child.pid, nullptr, 0);
      close(child.out);
      GTEST_SKIP() << "no ICMP socket permitted here (see README: net.ipv4.ping_group_range)";
    }
    ASSERT_TRUE(boxOpened) << child.seen;
    ASSERT_TRUE(WaitsForEvents(child.pid)) << "the box's loop did not start";
    ASSERT_EQ(kill(child.pid, SIGTERM), 0);
    EXPECT_EQ(WaitExit(child), c.exitCode) << child.seen;
    ReadUntil(child, "\n\n\n");  // to the end of its output
    close(child.out);
    if (server) {
      EXPECT_EQ(server->Finish(), "");
    }

    EXPECT_EQ(Count(child.seen, "Exchange Agent: "), 1u) << child.seen;
    // Dialled at start, hung up at exit; the position stored.
    EXPECT_EQ(Count(child.seen, "Connection ea-test-no-such-line\n"), 2u) << child.seen;
    EXPECT_EQ(run.Key("General", "Top"), "40");
    EXPECT_EQ(run.Key("General", "Left"), "50");
    // No 1C run after the close, and every section that was not done stays due.
    EXPECT_FALSE(fs::exists(run.folder.File("1c-started")));
    EXPECT_FALSE(fs::exists(run.Database() + "syslog/distrib.prm"));
    for (const auto& [section, value] : c.needLoad)
      EXPECT_EQ(run.Key(section, "NeedLoad"), value) << section;
    EXPECT_TRUE(fs::exists(lock));
  }
}

// Every wait of a run ends at SIGTERM within seconds, and nothing is begun after it: one row per
// wait (tests/retrieval/close_wait_cases.h).
class CloseDuringAWait : public ::testing::TestWithParam<CloseWaitCase> {};

TEST_P(CloseDuringAWait, SigtermEndsTheWaitAndTheRunWithNothingBegunAfterIt) {
  const CloseWaitCase& c = GetParam();
  TempDir folder;
  const std::string program = folder.File("exchange-agent");
  fs::copy_file(EA_EXECUTABLE, program);
  fs::permissions(program, fs::perms::owner_all);
  WriteFileBytes(folder.File("language.ini"),
                 "[en]\r\nConnected=Connected\r\nNoPingPermission=No ICMP permission\r\n"
                 "StillRunning1C=Still running:\r\nRunClosedEarly=Closed early\r\n"
                 "connection=Connection\r\n");
  const std::string db = folder.File("db") + "/", db2 = folder.File("db2") + "/";
  fs::create_directories(db + "syslog");
  fs::create_directories(db2 + "syslog");
  WriteFileBytes(folder.File("r.zip"), OldPackage());
  // R's 1C runs until the test lets it go.
  WriteFileBytes(db + "stand-in-1c.scenario", "wait-for 30000 " + folder.File("release") +
                                                  "\ntouch " + folder.File("gone") + "\n");

  std::atomic<bool> reached{false};
  ScriptedFtpServer rServer(
      [&](FtpSession& session, int) { c.script(session, [&] { reached = true; }); });
  ScriptedFtpServer sServer([](FtpSession& session, int) { ServeS(session); });
  const std::string config = CloseWaitConfig(c, folder.Path(), '/', EA_STAND_IN_1C, db, db2,
                                             rServer.Port(), sServer.Port());
  WriteFileBytes(folder.File("config.ini"), config);
  const auto oneCRuns = [&] {
    return int(fs::exists(db + "syslog/stand-in-1c.received")) +
           int(fs::exists(db2 + "syslog/stand-in-1c.received"));
  };

  Child child = Start(program, "config.ini");
  ASSERT_GT(child.pid, 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!(c.oneCRuns ? oneCRuns() == 1 : reached.load()) &&
         std::chrono::steady_clock::now() < until) {
    if (ReadUntil(child, "No ICMP permission", 50)) break;
  }
  if (child.seen.find("No ICMP permission") != std::string::npos) {
    kill(child.pid, SIGKILL);
    waitpid(child.pid, nullptr, 0);
    close(child.out);
    GTEST_SKIP() << "no ICMP socket permitted here (see README: net.ipv4.ping_group_range)";
  }
  ASSERT_TRUE(c.oneCRuns ? oneCRuns() == 1 : reached.load()) << child.seen;
  const size_t sCommandsAtClose = sServer.Commands().size();
  const int oneCRunsAtClose = oneCRuns();

  const auto closed = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(child.pid, SIGTERM), 0);
  const int status = WaitExit(child);
  const auto took = std::chrono::steady_clock::now() - closed;
  // 1C, still running, holds the output open too: it ends first.
  WriteFileBytes(folder.File("release"), "");
  if (c.oneCRuns) {
    EXPECT_TRUE(WaitForPath(folder.File("gone"))) << "the stand-in did not end";
  }
  ReadUntil(child, "\n\n\n");  // to the end of its output
  close(child.out);

  EXPECT_EQ(status, 9) << child.seen;
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ(oneCRuns(), oneCRunsAtClose) << "1C started after the close";
  EXPECT_EQ(oneCRunsAtClose, c.oneCRuns ? 1 : 0);
  const std::vector<std::string> sCommands = sServer.Commands();
  for (size_t i = sCommandsAtClose; i < sCommands.size(); ++i)
    EXPECT_NE(sCommands[i].rfind("USER", 0), 0u) << "a login after the close";
  // A close before the end of the download leaves the package and the configuration (the
  // position rewritten with the same values) as they were (what arrived is kept beside them for
  // the next run to resume); one during the load leaves both sections due.
  const std::string after = ReadFileBytes(folder.File("config.ini"));
  if (c.oneCRuns) {
    EXPECT_EQ(ReadFileBytes(folder.File("r.zip")), NewPackage());
    EXPECT_EQ(IniValue(after, "R", "NeedLoad"), "1");
    EXPECT_EQ(IniValue(after, "S", "NeedLoad"), "1");
  } else {
    EXPECT_EQ(ReadFileBytes(folder.File("r.zip")), OldPackage());
    EXPECT_EQ(after, config);
  }
  EXPECT_NE(child.seen.find("Closed early"), std::string::npos) << child.seen;
  // The normal exit: dialled at start, hung up at the end.
  EXPECT_EQ(Count(child.seen, "Connection ea-test-no-such-line\n"), 2u) << child.seen;
  if (c.oneCRuns) {
    EXPECT_NE(child.seen.find("Still running: R\n"), std::string::npos) << child.seen;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryWait, CloseDuringAWait, ::testing::ValuesIn(CloseWaitCases()),
                         [](const ::testing::TestParamInfo<CloseWaitCase>& test) {
                           return std::string(test.param.name);
                         });

// Two sections on two servers, the first refusing its login: the second is downloaded and
// loaded all the same.
TEST(ExchangeAgentProgram, AFailedLoginOfOneSectionSilencesNoOtherSection) {
  TempDir folder;
  const std::string program = folder.File("exchange-agent");
  fs::copy_file(EA_EXECUTABLE, program);
  fs::permissions(program, fs::perms::owner_all);
  WriteFileBytes(folder.File("language.ini"),
                 "[en]\r\nNoPingPermission=No ICMP permission\r\nFTPAuthorizeError=Login failed:"
                 "\r\nSuccessLoading=Loaded:\r\n");
  const std::string db = folder.File("db") + "/";
  fs::create_directories(db + "syslog");
  WriteFileBytes(db + "stand-in-1c.scenario", "log-line Distr;DistUplSuc;1\n");
  const std::string package = BuildZip({{"data.txt", "new rows", {}, false}});
  ScriptedFtpServer refusing([](FtpSession& session, int) {
    session.Say("220 ready");
    session.Expect("USER");
    session.Say("331 password please");
    session.Expect("PASS");
    session.Say("530 Login incorrect.");
    session.ClientClosed(kClientCloseWaitMs);
  });
  ScriptedFtpServer serving([&](FtpSession& session, int) {
    session.Login();
    session.Serve({{"/out/b.zip", {package, "20260102030405"}}});
  });
  const auto section = [&](const std::string& name, int port) {
    return "[" + name + "]\r\nSectionName=" + name +
           "\r\nRemoteSystem=127.0.0.1:" + std::to_string(port) +
           "\r\nSystemUser=u\r\nSystemPassword=p\r\nFromFile=/out/" +
           "b.zip\r\nToFile=" + folder.File(name + ".zip") + "\r\nPathToDB=" + db + "\r\n";
  };
  WriteFileBytes(folder.File("config.ini"),
                 "[General]\r\nLanguage=en\r\nPingHost=127.0.0.1\r\nCloseWhenDone=1\r\n"
                 "PathTo1Cexe=" EA_STAND_IN_1C "\r\n" +
                     section("A", refusing.Port()) + section("B", serving.Port()));

  Child child = Start(program, "config.ini");
  ASSERT_GT(child.pid, 0);
  const int status = WaitExit(child);
  ReadUntil(child, "\n\n\n");
  close(child.out);
  if (child.seen.find("No ICMP permission") != std::string::npos)
    GTEST_SKIP() << "no ICMP socket permitted here";
  EXPECT_NE(status, -1) << "it did not end by itself";
  EXPECT_NE(child.seen.find("Login failed: A: 530 Login incorrect."), std::string::npos)
      << child.seen;
  EXPECT_EQ(ReadFileBytes(folder.File("B.zip")), package);
  EXPECT_NE(child.seen.find("Loaded: B\n"), std::string::npos) << child.seen;
  EXPECT_FALSE(fs::exists(folder.File("A.zip")));
}

}  // namespace
