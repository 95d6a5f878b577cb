// The exit status of real runs of the program, offscreen, each ending by itself
// (CloseWhenDone=1): one row per situation, with the code a scheduler sees and the line that
// tells why, in LogFile (or on the program's output where no LogFile can be known).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <linux/capability.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>

#include "tests/fakes/temp_dir.h"
#include "tests/loading/zip_writer.h"
#include "tests/qt/agent_child.h"
#include "tests/retrieval/scripted_ftp_server.h"

#if !defined(EA_EXECUTABLE) || !defined(EA_LANGUAGE_INI)
#error EA_EXECUTABLE and EA_LANGUAGE_INI must name the built program and the shipped catalog
#endif

namespace {

namespace fs = std::filesystem;
using namespace agent_child;

const char kServerDate[] = "20260102030405";
const char kSuccessLog[] = "Distr;DistUplSuc;1\r\n";

// A program folder: the program, the shipped catalog, a stand-in 1C that copies the prepared
// exchange log (1c-log) into the database's syslog folder, and packages.
struct Folder {
  Folder() {
    program = dir.File("exchange-agent");
    fs::copy_file(EA_EXECUTABLE, program);
    fs::permissions(program, fs::perms::owner_all);
    fs::copy_file(EA_LANGUAGE_INI, dir.File("language.ini"));
    WriteFileBytes(dir.File("1cv8"), "#!/bin/sh\ncp '" + dir.File("1c-log") + "' '" + Database() +
                                         "syslog/distrib.log'\n");
    fs::permissions(dir.File("1cv8"), fs::perms::owner_all);
    fs::create_directories(Database() + "syslog");
    WriteFileBytes(dir.File("plain.zip"), BuildZip({{"data.txt", "rows", {}, false}}));
  }
  std::string Database() const { return dir.File("db") + "/"; }
  // A section with a package waiting from an earlier run (and no server: its login fails).
  std::string Waiting(const std::string& package) const {
    return "[P]\r\nSectionName=P\r\nToFile=" + dir.File(package) + "\r\nPathToDB=" + Database() +
           "\r\nNeedLoad=1\r\n";
  }
  // A section downloading /out/r.zip from 127.0.0.1:port.
  std::string Remote(int port, const std::string& keys = "") const {
    return "[R]\r\nSectionName=R\r\nRemoteSystem=127.0.0.1:" + std::to_string(port) +
           "\r\nSystemUser=u\r\nSystemPassword=secret\r\nFromFile=/out/r.zip\r\nToFile=" +
           dir.File("r.zip") + "\r\nPathToDB=" + Database() + "\r\n" + keys;
  }
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir.Path()))
      names.insert(entry.path().string());
    return names;
  }
  TempDir dir;
  std::string program;
};

// Writes the file refused to everyone, root included: immutable where the file system has the
// flag (and the test may set it), else read-only in a read-only folder.
struct Unwritable {
  explicit Unwritable(std::string path) : path_(std::move(path)) {
    int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      immutable_ = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (fd >= 0) close(fd);
    if (!immutable_) {
      fs::permissions(path_, fs::perms::owner_read);
      fs::permissions(fs::path(path_).parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    }
  }
  ~Unwritable() {
    if (immutable_) {
      int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
      int flags = 0;
      if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        ioctl(fd, FS_IOC_SETFLAGS, &flags);
      }
      if (fd >= 0) close(fd);
    } else {
      fs::permissions(fs::path(path_).parent_path(), fs::perms::owner_all);
    }
  }
  std::string path_;
  bool immutable_ = false;
};

// In the child: a network of its own with only a loopback device that is down, so no probe
// gets through and nothing leaves the machine.
bool NoNetwork() { return unshare(CLONE_NEWNET) == 0; }
// The same, and no ICMP permission either: without CAP_NET_RAW (gone from the bounding set, so
// the program does not regain it as root) and with the new network's default
// ping_group_range, which admits no group.
bool NoNetworkNoPingPermission() {
  return unshare(CLONE_NEWNET) == 0 && prctl(PR_CAPBSET_DROP, CAP_NET_RAW, 0, 0, 0) == 0;
}

enum class Where { LogFile, Output };

struct Case {
  const char* name;
  std::string generalKeys;  // beyond the ones every row has
  std::function<std::string(const Folder&, int port)> sections;
  ScriptedFtpServer::Script server;  // none: the port refuses connections
  std::string oneCLog;               // what the stand-in 1C leaves as its exchange log
  std::string argument;
  bool (*inChild)();
  std::function<std::unique_ptr<Unwritable>(Folder&)> prepare;
  int exitCode;
  Where where;
  // The line that says why (a part of it); "{dir}" stands for the program folder.
  std::string line;
  bool createsNothing;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

void ServeThePackage(FtpSession& session, int) {
  session.Login();
  session.Serve({{"/out/r.zip", {BuildZip({{"data.txt", "new rows", {}, false}}), kServerDate}}});
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

const Case kCases[] = {
    {"Success", "", [](const Folder& f, int port) { return f.Remote(port); }, ServeThePackage,
     kSuccessLog, "", nullptr, nullptr, 0, Where::LogFile, "Data loaded successfully: R", false},
    // Not tried again: the retries' waits (5, 15, 45 s) have tests of their own.
    {"RefusedConnection", "Retries=0\r\n", [](const Folder& f, int port) { return f.Remote(port); },
     nullptr, kSuccessLog, "", nullptr, nullptr, 7, Where::LogFile, "FTP login failed:", false},
    {"WrongPassword", "", [](const Folder& f, int port) { return f.Remote(port); },
     [](FtpSession& session, int) {
       session.Say("220 Scripted server ready.");
       session.Expect("USER");
       session.Say("331 Please specify the password.");
       session.Expect("PASS");
       session.Say("530 Login incorrect.");
       session.ClientClosed(kClientCloseWaitMs);
     },
     kSuccessLog, "", nullptr, nullptr, 7, Where::LogFile,
     "FTP login failed: R: 530 Login incorrect.", false},
    {"MissingServerFile", "", [](const Folder& f, int port) { return f.Remote(port); },
     [](FtpSession& session, int) {
       session.Login();
       session.Serve({});
     },
     kSuccessLog, "", nullptr, nullptr, 7, Where::LogFile, "No access to updates: R", false},
    {"OneCReportsAFailedLoad", "", [](const Folder& f, int) { return f.Waiting("plain.zip"); },
     nullptr, "Distr;DistUplFail;0\r\n", "", nullptr, nullptr, 6, Where::LogFile,
     "        [+1C]Distr;DistUplFail;0", false},
    {"OneCCannotStart", "PathTo1Cexe={dir}/no-such-1cv8\r\n",
     [](const Folder& f, int) { return f.Waiting("plain.zip"); }, nullptr, kSuccessLog, "", nullptr,
     nullptr, 6, Where::LogFile, "1C:Enterprise could not be started:", false},
    // Nobody answers the confirmation: after BoxTimeout it answers Cancel by itself.
    {"ConfirmationAnswersItself", "",
     [](const Folder& f, int port) { return f.Remote(port, "PauseAfterDownload=1\r\n"); },
     ServeThePackage, kSuccessLog, "", nullptr, nullptr, 6, Where::LogFile,
     "Nobody answered the box in time; it answered itself: Cancel", false},
    // The error box of a cycle ended by a date the client cannot read answers OK by itself.
    {"ErrorBoxAnswersItself", "", [](const Folder& f, int port) { return f.Remote(port); },
     [](FtpSession& session, int) {
       session.Login();
       session.Serve({{"/out/r.zip", {"x", "2026-01-02"}}});
     },
     kSuccessLog, "", nullptr, nullptr, 5, Where::LogFile,
     "Nobody answered the box in time; it answered itself: OK", false},
    {"UnwritableConfig", "", [](const Folder&, int) { return std::string(); }, nullptr, kSuccessLog,
     "", nullptr, [](Folder& f) { return std::make_unique<Unwritable>(f.dir.File("config.ini")); },
     5, Where::LogFile, "Unable to write to {dir}/config.ini.", false},
    {"ConfigMissing", "", [](const Folder&, int) { return std::string(); }, nullptr, kSuccessLog,
     "", nullptr,
     [](Folder& f) {
       fs::remove(f.dir.File("config.ini"));
       return nullptr;
     },
     3, Where::Output, "{dir}/config.ini: No such file or directory", true},
    {"BadOption", "", [](const Folder&, int) { return std::string(); }, nullptr, kSuccessLog,
     "--bogus", nullptr, nullptr, 2, Where::Output, "Usage: exchange-agent [CONFIG]", true},
    {"Help", "", [](const Folder&, int) { return std::string(); }, nullptr, kSuccessLog, "--help",
     nullptr, nullptr, 0, Where::Output, "Usage: exchange-agent [CONFIG]", true},
    {"ShortHelp", "", [](const Folder&, int) { return std::string(); }, nullptr, kSuccessLog, "/?",
     nullptr, nullptr, 0, Where::Output, "Usage: exchange-agent [CONFIG]", true},
    {"Version", "", [](const Folder&, int) { return std::string(); }, nullptr, kSuccessLog,
     "--version", nullptr, nullptr, 0, Where::Output, "exchange-agent 0.1\n", true},
    {"ProbeTimeout", "ProbeTimeout=2\r\n", [](const Folder& f, int port) { return f.Remote(port); },
     nullptr, kSuccessLog, "", NoNetwork, nullptr, 4, Where::LogFile,
     "The network check got no answer in time, the run ends: 127.0.0.1, 2 s", false},
    {"NoPingPermission", "", [](const Folder& f, int port) { return f.Remote(port); }, nullptr,
     kSuccessLog, "", NoNetworkNoPingPermission, nullptr, 4, Where::LogFile,
     "No permission for ICMP echo: the network check cannot succeed To grant it: "
     "AmbientCapabilities=CAP_NET_RAW",
     false},
};

class ExitStatus : public ::testing::TestWithParam<Case> {};

TEST_P(ExitStatus, TellsTheSchedulerHowTheRunWentAndTheLogSaysWhy) {
  const Case& c = GetParam();
  Folder f;
  std::unique_ptr<ScriptedFtpServer> server;
  int port = RefusingPort();
  if (c.server) {
    server = std::make_unique<ScriptedFtpServer>(c.server);
    port = server->Port();
  }
  WriteFileBytes(f.dir.File("1c-log"), c.oneCLog);
  std::string dir = f.dir.Path();
  if (dir.back() == '/') dir.pop_back();
  // A row that names its own 1C gets no other.
  const std::string keys = Replace(c.generalKeys, "{dir}", dir);
  const std::string oneC = keys.find("PathTo1Cexe=") == std::string::npos
                               ? "PathTo1Cexe=" + f.dir.File("1cv8") + "\r\n"
                               : std::string();
  WriteFileBytes(f.dir.File("config.ini"),
                 "[General]\r\nLanguage=en\r\nPingHost=127.0.0.1\r\n" + oneC +
                     "LogFile=exchange-agent.log\r\nCloseWhenDone=1\r\nBoxTimeout=2\r\n" + keys +
                     c.sections(f, port));
  std::unique_ptr<Unwritable> unwritable;
  if (c.prepare) unwritable = c.prepare(f);
  const std::set<std::string> before = f.Names();

  Child child = Start(f.program, c.argument, true, c.inChild);
  ASSERT_GT(child.pid, 0);
  ReadUntil(child, "\n\n\n\n");  // all of its output, to its end
  close(child.out);
  const int exitCode = WaitExit(child);
  if (exitCode == 125 && c.inChild) GTEST_SKIP() << "no network namespace of our own here";
  if (server) server->Finish();
  unwritable.reset();

  EXPECT_EQ(exitCode, c.exitCode) << child.seen;
  const std::string where =
      c.where == Where::LogFile ? ReadFileBytes(f.dir.File("exchange-agent.log")) : child.seen;
  EXPECT_NE(where.find(Replace(c.line, "{dir}", dir)), std::string::npos) << where;
  if (c.createsNothing) {
    EXPECT_EQ(f.Names(), before);
  }
  EXPECT_EQ(child.seen.find("secret"), std::string::npos) << "a password in the output";
}

INSTANTIATE_TEST_SUITE_P(Situations, ExitStatus, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
