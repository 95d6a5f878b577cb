// The download pass trying a login or a download again when the network broke it: how often,
// what it logs, how a retried download goes on from what the broken one received, and that a
// refusal or a close request is never waited out.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/cycle/cycle_fixture.h"

namespace {

using Strings = std::vector<std::string>;

const std::string kPackage(10 * 1024, 'k');

struct Case {
  const char* what;
  std::string generalKeys;
  int failedLogins;     // logins that the network breaks first
  bool wrongPassword;   // the server refuses the login
  int brokenTransfers;  // transfers that break after 4 KiB (-1: every one)
  Strings conversation;
  Strings rests;
  std::vector<std::string> retryLines;
  bool downloaded;
  bool partKept;
};

TEST(DownloadPassRetry, NetworkFailuresAreTriedAgainAndResumedRefusalsAreNot) {
  const std::string connect = "CONNECT A.example:21", retr = "RETR /out/A.zip";
  const std::string broken = "426 Connection closed; transfer aborted.";
  const std::string timedOut = "Connection timed out.";
  const auto line = [](int retry, int of, const std::string& reason) {
    return "Trying again: A name (" + std::to_string(retry) + "/" + std::to_string(of) +
           ", 1 s): " + reason;
  };
  const Case cases[] = {
      {"a cut transfer resumes after one retry",
       "",
       0,
       false,
       1,
       {connect, retr, connect, retr},
       {"REST 4096"},
       {line(1, 3, broken)},
       true,
       false},
      {"a login the network broke twice gets in the third time",
       "",
       2,
       false,
       0,
       {connect, connect, connect, retr},
       {},
       {line(1, 3, timedOut), line(2, 3, timedOut)},
       true,
       false},
      {"a refused login is not tried again", "", 0, true, 0, {connect}, {}, {}, false, false},
      {"Retries=0: the cut transfer keeps its part for the next run",
       "Retries=0\r\n",
       0,
       false,
       1,
       {connect, retr},
       {},
       {},
       false,
       true},
      {"every retry used up",
       "Retries=2\r\n",
       0,
       false,
       -1,
       {connect, retr, connect, retr, connect, retr},
       {"REST 4096", "REST 5120"},  // each attempt breaks one block further on
       {line(1, 2, broken), line(2, 2, broken)},
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CycleFixture f;
    f.Configure({{"A", ""}}, c.generalKeys);
    f.Serve("A", PackageDate(3), kPackage);
    f.fake.ftp.accounts["A.example"].failsFirst = c.failedLogins;
    if (c.wrongPassword) f.fake.ftp.accounts["A.example"].password = "other";
    FakeFtp::RemoteFile& file = f.fake.ftp.files["/out/A.zip"];
    file.breakAfter = 4096;
    file.breakTimes = c.brokenTransfers;
    file.transient = true;
    f.fake.ftp.blockSize = 1024;
    f.fake.Main().IsOnline = true;
    f.fake.Main().CheckFiles();

    EXPECT_EQ(f.Conversation(), c.conversation);
    Strings rests;
    for (const std::string& command : f.fake.ftp.commands)
      if (command.rfind("REST ", 0) == 0) rests.push_back(command);
    EXPECT_EQ(rests, c.rests);
    Strings retryLines;
    for (const std::string& logged : f.fake.window.log.items)
      if (logged.rfind("Trying again:", 0) == 0) retryLines.push_back(logged);
    EXPECT_EQ(retryLines, c.retryLines);
    EXPECT_EQ(f.NeedLoad("A"), c.downloaded);
    if (c.downloaded) {
      EXPECT_EQ(ReadFileBytes(f.Package("A")), kPackage);
    }
    EXPECT_EQ(std::filesystem::exists(f.Package("A") + ".part"), c.partKept);
    EXPECT_EQ(std::filesystem::exists(f.Package("A") + ".part.info"), c.partKept);
  }
}

// The network breaking the connection at the date query, before any transfer, fails that
// section as a broken transfer does: tried again, logged with the section and the reason, and
// never the error box of a failed cycle that would leave the later sections out.
TEST(DownloadPassRetry, ADateQueryTheNetworkBrokeIsTriedAgainAndFailsOnlyItsSection) {
  const std::string reset = "Connection reset by peer.";
  {
    SCOPED_TRACE("broken once");
    CycleFixture f;
    f.Configure({{"A", ""}});
    f.Serve("A", PackageDate(3), kPackage);
    f.fake.ftp.files["/out/A.zip"].brokenDateQueries = 1;
    f.fake.Main().IsOnline = true;
    f.fake.Main().CheckFiles();
    EXPECT_EQ(f.Conversation(),
              (Strings{"CONNECT A.example:21", "CONNECT A.example:21", "RETR /out/A.zip"}));
    EXPECT_TRUE(f.NeedLoad("A"));
    EXPECT_EQ(ReadFileBytes(f.Package("A")), kPackage);
    const Strings& log = f.fake.window.log.items;
    EXPECT_EQ(std::count(log.begin(), log.end(), "Trying again: A name (1/3, 1 s): " + reset), 1)
        << ::testing::PrintToString(log);
  }
  {
    SCOPED_TRACE("broken every time");
    CycleFixture f;
    f.Configure({{"A", ""}, {"B", ""}}, "Retries=1\r\n");
    f.Serve("A", PackageDate(3), kPackage);
    f.Serve("B", PackageDate(3), kPackage);
    f.fake.ftp.files["/out/A.zip"].brokenDateQueries = -1;
    f.fake.Main().IsOnline = true;
    f.fake.Main().CheckFiles();
    EXPECT_FALSE(f.NeedLoad("A"));
    EXPECT_TRUE(f.NeedLoad("B") || f.Loaded() == Strings{"B"});
    for (const std::string& box : f.fake.boxes.errors)
      EXPECT_EQ(box.find(reset), std::string::npos);
    const RunRecord record = f.fake.Main().FinishedRunRecord();
    ASSERT_EQ(record.sections.size(), 2u);
    EXPECT_EQ(record.sections[0].download, "failed");
    EXPECT_NE(record.sections[0].downloadReason.find(reset), std::string::npos);
    EXPECT_EQ(record.sections[1].download, "new");
    // A failed run, but not a failed cycle (5): B's load that follows may add a status of its
    // own.
    EXPECT_NE(f.fake.Main().runStatus.ExitCode(), 0);
    EXPECT_NE(f.fake.Main().runStatus.ExitCode(), 5);
    const Strings& log = f.fake.window.log.items;
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& line) {
      return line.find("A name") != std::string::npos && line.find(reset) != std::string::npos &&
             line.rfind("Trying again:", 0) != 0;
    })) << ::testing::PrintToString(log);
  }
}

TEST(DownloadPassRetry, CloseRequestEndsTheWaitAndNothingNewBegins) {
  CycleFixture f;
  f.Configure({{"A", ""}, {"B", ""}});
  f.Serve("A", PackageDate(3), kPackage);
  f.Serve("B", PackageDate(3), kPackage);
  f.fake.ftp.accounts["A.example"].failsFirst = 1;
  // The close comes while the status line tells of the wait.
  f.fake.window.onProcessMessages = [&f] {
    if (f.fake.window.status.Text().rfind("Trying again:", 0) == 0) f.fake.window.Close();
  };
  f.fake.Main().IsOnline = true;
  f.fake.Main().CheckFiles();
  EXPECT_EQ(f.Conversation(), Strings{"CONNECT A.example:21"});
}

// A close request ends the transfer at once and keeps what arrived; the next run goes on
// from there.
TEST(DownloadPassRetry, CloseDuringTheTransferKeepsWhatArrivedForTheNextRun) {
  CycleFixture f;
  f.Configure({{"A", ""}});
  f.Serve("A", PackageDate(3), kPackage);
  f.fake.ftp.blockSize = 1024;
  f.fake.window.onProcessMessages = [&f] {
    // The first block (1 KiB) is shown at once; a close then ends the transfer there.
    if (f.fake.window.progress.Position() == 1) f.fake.window.Close();
  };
  f.fake.Main().IsOnline = true;
  f.fake.Main().CheckFiles();
  EXPECT_FALSE(f.NeedLoad("A"));
  EXPECT_EQ(ReadFileBytes(f.Package("A") + ".part"), kPackage.substr(0, 1024));
  EXPECT_TRUE(std::filesystem::exists(f.Package("A") + ".part.info"));

  f.fake.window.onProcessMessages = nullptr;
  f.fake.window.terminated = false;
  f.fake.Main().IsOnline = true;
  f.fake.Main().CheckFiles();
  EXPECT_TRUE(f.NeedLoad("A"));
  EXPECT_EQ(ReadFileBytes(f.Package("A")), kPackage);
  EXPECT_EQ(std::count(f.fake.ftp.commands.begin(), f.fake.ftp.commands.end(), "REST 1024"), 1);
  EXPECT_FALSE(std::filesystem::exists(f.Package("A") + ".part"));
  EXPECT_FALSE(std::filesystem::exists(f.Package("A") + ".part.info"));
}

}  // namespace
