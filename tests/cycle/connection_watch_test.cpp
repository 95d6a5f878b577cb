// PingTimerTimer: silent waiting, then "Connected" once, the timer stopped and the cycle run.

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/replacement_script.h"
#include "shell/message_keys.h"
#include "tests/cycle/cycle_fixture.h"
#include "tests/selfupdate/test_signing.h"

namespace {

using Strings = std::vector<std::string>;

class ConnectionWatchTest : public ::testing::Test, public CycleFixture {
 protected:
  void Tick() { fake.Main().OnTimer(); }  // as the timer does it, through the error box
};

TEST_F(ConnectionWatchTest, WaitsSilentlyThenConnectsOnceAndRunsTheCycle) {
  Configure({{"A", ""}});  // its login fails: the cycle's first line of its own
  fake.Main().PingHostName = "gateway.example";
  fake.icmp.results = {EchoResult::Failed, EchoResult::Failed, EchoResult::Replied};

  Tick();
  Tick();
  EXPECT_TRUE(fake.window.log.items.empty());
  EXPECT_TRUE(fake.window.timer.Enabled());
  EXPECT_FALSE(fake.Main().IsOnline);
  EXPECT_TRUE(fake.ftp.commands.empty());

  Tick();
  EXPECT_EQ(fake.icmp.hosts, (Strings{"gateway.example", "gateway.example", "gateway.example"}));
  EXPECT_EQ(fake.icmp.lastTimeoutMs, 2500);
  EXPECT_FALSE(fake.window.timer.Enabled());
  ASSERT_EQ(fake.window.log.items.size(), 2u);
  EXPECT_EQ(fake.window.log.items[0], "Connected");
  EXPECT_EQ(fake.window.log.items[1].rfind("Login failed:", 0), 0u);
  EXPECT_EQ(fake.window.status.Text(), "Start loading");
  EXPECT_FALSE(fake.Main().IsOnline);    // the failed login took it back; nothing sets it again
  EXPECT_EQ(fake.window.closeCalls, 0);  // the window stays open after the cycle
}

TEST_F(ConnectionWatchTest, MissingPermissionIsLoggedOnceAndProbingGoesOn) {
  Configure({});
  fake.icmp.results = {EchoResult::NoPermission, EchoResult::Failed, EchoResult::NoPermission,
                       EchoResult::NoPermission, EchoResult::Replied};
  for (int i = 0; i < 4; ++i) Tick();
  // The catalog lacks the how-to: the built-in text stands in.
  const std::string line =
      std::string("No permission to send ICMP echoes ") + BuiltInMessage("GrantPingPermission");
  EXPECT_EQ(fake.window.log.items, Strings{line});
  EXPECT_NE(line.find("AmbientCapabilities=CAP_NET_RAW"), std::string::npos);
  EXPECT_NE(line.find("net.ipv4.ping_group_range"), std::string::npos);
  EXPECT_TRUE(fake.window.timer.Enabled());

  Tick();
  EXPECT_EQ(fake.window.log.items, (Strings{line, "Connected"}));
  EXPECT_FALSE(fake.window.timer.Enabled());
  EXPECT_EQ(fake.window.closeCalls, 0);
}

// With CloseWhenDone a probe that cannot succeed ends the run with its exit status; without it
// the window goes on probing, as a person watches it.
TEST(ProbeThatCannotSucceed, EndsOnlyAnUnattendedRun) {
  struct Case {
    const char* name;
    std::string generalKeys;
    EchoResult echo;
    int64_t secondsProbing;  // how long ago the first probe went out
    bool ends;
    const char* line;  // the start of the last log line; empty: no line
  };
  const Case cases[] = {
      {"no permission, unattended", "CloseWhenDone=1\r\n", EchoResult::NoPermission, 0, true,
       "No permission to send ICMP echoes To grant it:"},
      {"no answer past ProbeTimeout", "CloseWhenDone=1\r\nProbeTimeout=30\r\n", EchoResult::Failed,
       31, true, "The network check got no answer in time, the run ends: gateway.example, 30 s"},
      {"no answer within ProbeTimeout", "CloseWhenDone=1\r\nProbeTimeout=30\r\n",
       EchoResult::Failed, 28, false, ""},
      {"no answer past the default of 900 s", "CloseWhenDone=1\r\n", EchoResult::Failed, 901, true,
       "The network check got no answer in time, the run ends: gateway.example, 900 s"},
      {"ProbeTimeout=0 probes for ever", "CloseWhenDone=1\r\nProbeTimeout=0\r\n",
       EchoResult::Failed, 100000, false, ""},
      {"attended: no answer for long", "ProbeTimeout=30\r\n", EchoResult::Failed, 100000, false,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CycleFixture f;
    f.Configure({}, c.generalKeys);
    f.fake.Main().PingHostName = "gateway.example";
    f.fake.icmp.results = {c.echo, c.echo};
    f.fake.Main().OnTimer();
    f.fake.Main().probeStartMs -= c.secondsProbing * 1000;
    if (!f.fake.window.terminated) f.fake.Main().OnTimer();
    EXPECT_EQ(f.fake.window.closeCalls, c.ends ? 1 : 0);
    EXPECT_EQ(f.fake.window.timer.Enabled(), !c.ends);
    EXPECT_EQ(f.fake.Main().runStatus.ExitCode(), c.ends ? 4 : 0);
    if (*c.line) {
      ASSERT_FALSE(f.fake.window.log.items.empty());
      EXPECT_EQ(f.fake.window.log.items.back().rfind(c.line, 0), 0u)
          << f.fake.window.log.items.back();
    } else {
      EXPECT_TRUE(f.fake.window.log.items.empty());
    }
  }
}

TEST_F(ConnectionWatchTest, CycleErrorIsShownAndTheCycleNeverRunsAgain) {
  // A's login fails (IsOnline false again), then the self-update cannot write its script: the
  // error leaves the cycle before the load pass. Were the timer still running, the next tick's
  // answer would find IsOnline false and start a second cycle.
  TestSigningKey key;
  Configure({{"A", "NeedLoad=1\r\n"},
             {"AutoUpdate", "NeedLoad=1\r\nPublicKey=" + key.PublicKeyBase64() + "\r\n"}});
  const std::string program = fake.Main().ProgramPath();
  WriteFileBytes(program + ".updated", "new program");
  WriteFileBytes(program + ".updated.sig", key.SignRelease("new program"));
  std::filesystem::create_directory(ReplacementScriptPath(program));
  fake.icmp.defaultResult = EchoResult::Replied;

  Tick();
  ASSERT_EQ(fake.boxes.errors.size(), 1u);
  EXPECT_FALSE(fake.window.timer.Enabled());
  EXPECT_FALSE(fake.Main().IsOnline);
  EXPECT_TRUE(fake.processes.started.empty());  // the load pass was never reached
  const Strings logAfterError = fake.window.log.items;
  const Strings commandsAfterError = fake.ftp.commands;
  ASSERT_EQ(logAfterError.front(), "Connected");
  ASSERT_FALSE(commandsAfterError.empty());

  // A minute of the timer's life, delivered as the platform's timer delivers them: only while
  // it is enabled.
  for (int second = 0; second < 60; ++second)
    if (fake.window.timer.Enabled()) Tick();
  EXPECT_EQ(fake.icmp.hosts.size(), 1u);
  EXPECT_EQ(fake.window.log.items, logAfterError);
  EXPECT_EQ(fake.ftp.commands, commandsAfterError);
  EXPECT_EQ(fake.boxes.errors.size(), 1u);
  EXPECT_TRUE(fake.processes.started.empty());
  EXPECT_TRUE(fake.processes.scripts.empty());
  EXPECT_TRUE(NeedLoad("A"));
  EXPECT_TRUE(NeedLoad("AutoUpdate"));
}

struct CloseOutcome {
  int closes;
  size_t errors;
};

// One run of the watch with [General] generalKeys and a pending self-update; when cycleFails,
// the update's script cannot be created, so the cycle raises.
CloseOutcome RunWatch(const std::string& generalKeys, bool cycleFails) {
  CycleFixture f;
  TestSigningKey key;
  f.Configure({{"AutoUpdate", "NeedLoad=1\r\nPublicKey=" + key.PublicKeyBase64() + "\r\n"}},
              generalKeys);
  const std::string program = f.fake.Main().ProgramPath();
  WriteFileBytes(program + ".updated", "new program");
  WriteFileBytes(program + ".updated.sig", key.SignRelease("new program"));
  if (cycleFails) std::filesystem::create_directory(ReplacementScriptPath(program));
  f.fake.icmp.results = {EchoResult::Replied};

  f.fake.Main().OnTimer();
  return {f.fake.window.closeCalls, f.fake.boxes.errors.size()};
}

TEST(CloseWhenDone, ClosesOnceTheCycleHasReturnedOnlyWhenAsked) {
  struct Case {
    const char* name;
    std::string generalKeys;
    bool cycleFails;
    int closes;
  };
  const Case cases[] = {
      {"not set", "", false, 0},
      {"off", "CloseWhenDone=0\r\n", false, 0},
      {"on", "CloseWhenDone=1\r\n", false, 1},
      {"True is no number, so off", "CloseWhenDone=True\r\n", false, 0},
      {"not set, the cycle fails", "", true, 0},
      // An unattended run must end even so, or the next scheduled start finds it still open.
      {"on, the cycle fails", "CloseWhenDone=1\r\n", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CloseOutcome outcome = RunWatch(c.generalKeys, c.cycleFails);
    EXPECT_EQ(outcome.closes, c.closes);
    EXPECT_EQ(outcome.errors, c.cycleFails ? 1u : 0u);
  }
}

}  // namespace
