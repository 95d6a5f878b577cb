// LoadFile with the system's own process runner and the stand-in 1C.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/close_request.h"
#include "tests/loading/stand_in_fixture.h"

namespace fs = std::filesystem;

namespace {

TEST_F(StandInRun, OneCGetsItsSwitchesAndParametersAndReportsSuccess) {
  WriteFileBytes(package, PackageOfKind(PackageKind::ConfigurationFile));
  WriteFileBytes(db + "1Cv8.lck", "");
  // The exit code 3 is deliberate: together with a success line in the log the section still
  // counts as loaded and is no longer due.
  Scenario("log-line Distr;DistUplStatus;2;10\nlog-line Distr;DistUplSuc;1\nexit 3\n");

  main.LoadFile(package);

  const std::string prm = syslog + "distrib.prm";
  std::string received = Received();
  // Each switch arrives as one argument, its value unsplit and unquoted.
  EXPECT_NE(received.find(" config /d" + db + " /nClerk /p" + kPassword + " /@" + prm + "\n"),
            std::string::npos)
      << received;
  // The count of 5 is "config" and the four switches; the program's own path is not among them.
  EXPECT_NE(received.find("argc=5\narg=config\narg=/d" + db + "\narg=/nClerk\narg=/p" + kPassword +
                          "\narg=/@" + prm + "\n"),
            std::string::npos)
      << received;
  EXPECT_NE(received.find("\nd=" + db + "\nn=Clerk\np=" + kPassword + "\n@=" + prm + "\n"),
            std::string::npos)
      << received;
  EXPECT_EQ(ReadFileBytes(syslog + "stand-in-1c.prm"), ExpectedParameters(db, false));
  EXPECT_FALSE(fs::exists(db + "1Cv8.lck"));
  EXPECT_EQ(Logged(),
            (std::vector<std::string>{"Loading started", "Loading ended", "Loaded: Main office"}));
  EXPECT_FALSE(NeedLoad());
}

TEST_F(StandInRun, CarriageReturnLinesAreEchoedWhenTheLoadFailed) {
  WriteFileBytes(package, PackageOfKind(PackageKind::PlainData));
  // The lines end in bare carriage returns. The status line is left out of the echo, and the two
  // returns in a row make an empty line, which is echoed as the prefix alone.
  WriteFileBytes(db + "result.txt", "Distr;DistUplStatus;2;0\rError: no package\r\rDone");
  Scenario("log-copy result.txt\n");

  main.LoadFile(package);

  EXPECT_EQ(ReadFileBytes(syslog + "stand-in-1c.prm"), ExpectedParameters(db, true));
  EXPECT_EQ(Logged(), (std::vector<std::string>{"Loading started", "Loading ended",
                                                kEchoPrefix + "Error: no package", kEchoPrefix,
                                                kEchoPrefix + "Done"}));
  EXPECT_TRUE(NeedLoad());
}

TEST_F(StandInRun, RetryAfterTheHolderLetGo) {
  // A running 1C of another user holds the database's lock file.
  std::string holderDb = MakeDatabase(dir, "holder");
  // The holder works in a database folder of its own, so its scenario and marker files do not mix
  // with those of the load under test. It touches "ready" only after the hold step, and waiting
  // for that file ensures that the lock is taken before LoadFile begins.
  WriteFileBytes(holderDb + "stand-in-1c.scenario",
                 "hold " + db + "1Cv8.lck\ntouch ready\nwait-for 30000 release\n");
  std::unique_ptr<IProcess> holder = runner->Start(StandIn(), {"config", "/d" + holderDb});
  ASSERT_TRUE(WaitForFile(holderDb + "ready"));
  WriteFileBytes(package, PackageOfKind(PackageKind::LargeDataFile));
  Scenario("log-line Distr;DistUplSuc;1\n");
  boxes.retryAnswers = {true};
  // Runs inside LoadFile, while the retry question is open. It tells the holder to let go and then
  // waits for its end, at most 20 seconds, so that the next attempt finds the lock file free
  // rather than racing with the holder.
  boxes.onAskRetry = [&] {
    WriteFileBytes(holderDb + "release", "");
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (holder->StillActive() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };

  main.LoadFile(package);

  EXPECT_FALSE(holder->StillActive());
  // A single prompt shows that the first attempt met the held lock and the second one got through.
  EXPECT_EQ(boxes.retryPrompts.size(), 1u);
  EXPECT_FALSE(fs::exists(db + "1Cv8.lck"));
  EXPECT_EQ(ReadFileBytes(syslog + "stand-in-1c.prm"), ExpectedParameters(db, false));
  EXPECT_FALSE(NeedLoad());
}

// The log an earlier run left, its success line included, and long ago.
void LeaveEarlierLog(const std::string& logPath) {
  WriteFileBytes(logPath, "Distr;DistUplSuc;1\r\nearlier error\r\nmore of the earlier run\r\n");
  // Setting the time an hour back makes a write by this run visible in the file's time, even where
  // the file system keeps coarse times.
  fs::last_write_time(logPath, fs::file_time_type::clock::now() - std::chrono::hours(1));
}

TEST_F(StandInRun, OneCThatCannotBeStartedIsLoggedWithTheReason) {
  WriteFileBytes(package, PackageOfKind(PackageKind::PlainData));
  LeaveEarlierLog(syslog + "distrib.log");
  main.PathTo1C = dir.File("no-1c-here.exe");

  main.LoadFile(package);

  ASSERT_EQ(Logged().size(), 2u);
  EXPECT_EQ(Logged()[0], "Loading started");
  // The wording of the reason depends on the system, so the test compares the text up to it and
  // then only asks that something follows.
  const std::string start = "Could not start 1C: " + main.PathTo1C + ": ";
  EXPECT_EQ(Logged()[1].substr(0, start.size()), start);
  EXPECT_GT(Logged()[1].size(), start.size()) << "the system's reason";
  EXPECT_TRUE(NeedLoad());
}

struct EarlierLogCase {
  const char* what;
  const char* scenario;
  std::vector<std::string> logged;  // after "Loading started"
  bool needLoad;
};

// GoogleTest finds this function by the argument's type and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const EarlierLogCase& c, std::ostream* os) { *os << c.what; }

class StandInEarlierLog : public StandInRun,
                          public ::testing::WithParamInterface<EarlierLogCase> {};

// The earlier log contains a success line, so a reader that counted old text would report "Loaded"
// in the row where nothing is written and in the rows that only add a failure.
TEST_P(StandInEarlierLog, OnlyWhatThisRunWroteCounts) {
  const EarlierLogCase& c = GetParam();
  WriteFileBytes(package, PackageOfKind(PackageKind::PlainData));
  LeaveEarlierLog(syslog + "distrib.log");
  // Used by the row that replaces the log. At 20 bytes it is shorter than the earlier log, so the
  // new file cannot be taken for an appended one.
  WriteFileBytes(db + "short.log", "Distr;DistUplSuc;1\r\n");
  // An empty text means that no scenario file is written at all.
  if (*c.scenario) Scenario(c.scenario);

  main.LoadFile(package);

  std::vector<std::string> expected{"Loading started"};
  expected.insert(expected.end(), c.logged.begin(), c.logged.end());
  EXPECT_EQ(Logged(), expected);
  EXPECT_EQ(NeedLoad(), c.needLoad);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StandInEarlierLog,
    ::testing::Values(EarlierLogCase{"writes no log", "", {"Loading ended"}, true},
                      EarlierLogCase{
                          "appends a success line",
                          "log-append Distr;DistUplStatus;2;10\nlog-append Distr;DistUplSuc;1\n",
                          {"Loading ended", "Loaded: Main office"},
                          false},
                      EarlierLogCase{"appends a failure line",
                                     "log-append Error: no package\n",
                                     {"Loading ended", kEchoPrefix + "Error: no package"},
                                     true},
                      EarlierLogCase{"rewrites its log",
                                     "log-line Error: no package\n",
                                     {"Loading ended", kEchoPrefix + "Error: no package"},
                                     true},
                      EarlierLogCase{"replaces its log by a shorter file with a success line",
                                     "log-replace short.log\n",
                                     {"Loading ended", "Loaded: Main office"},
                                     false}));

TEST_F(StandInRun, ACloseRequestEndsTheWaitWhileOneCRunsOn) {
  WriteFileBytes(package, PackageOfKind(PackageKind::PlainData));
  // What an earlier run left, its success line included, must not count for this one.
  LeaveEarlierLog(syslog + "distrib.log");
  // Bounds far above what an idle machine needs, so that only a fault runs them out.
  Scenario("log-append started\ntouch written\nwait-for 120000 done\ntouch gone\n");
  // The close comes from elsewhere (a signal, the window of the program) once 1C has written.
  std::thread closer([&] {
    if (WaitForFile(db + "written", 60000)) RequestClose();
  });

  main.LoadFile(package);
  // The thread is joined before the request is cleared; otherwise a late RequestClose could set it
  // again and end the wait of a later test.
  closer.join();
  ClearCloseRequestForTests();
  bool stillRunning = !fs::exists(db + "gone");
  WriteFileBytes(db + "done", "");
  ASSERT_TRUE(WaitForFile(db + "gone"));

  EXPECT_TRUE(stillRunning);
  // What it wrote so far is not read: it may still be writing the database.
  EXPECT_EQ(Logged(), (std::vector<std::string>{"Loading started", "Still running: Main office"}));
  EXPECT_EQ(LoadFailures(),
            (std::vector<std::string>{
                "Data not loaded: Main office: the run was ended by a close request"}));
  EXPECT_TRUE(NeedLoad());
}

}  // namespace
