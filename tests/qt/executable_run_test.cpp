// The real exchange-agent program, run offscreen in a program folder of its own and stopped by
// a signal, as a service manager or a user at a terminal would stop it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/temp_dir.h"
#include "tests/loading/zip_writer.h"
#include "tests/qt/agent_child.h"
#include "tests/retrieval/scripted_ftp_server.h"

#ifndef EA_EXECUTABLE
#error EA_EXECUTABLE must name the built exchange-agent
#endif

namespace {

namespace fs = std::filesystem;
using namespace agent_child;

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

}  // namespace
