// The window's login, freshness check and download with the real client against servers that
// misbehave: each case is one hostile behaviour and what the run must make of it. Before the
// hostile one, an earlier section's session on a well-behaved server ends with a "Goodbye.",
// which must never stand in for the failing server's reason.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/clock.h"
#include "platform/datetime.h"
#include "tests/retrieval/real_main.h"
#include "tests/retrieval/scripted_ftp_server.h"

namespace {

const char* kLanguage =
    "[ua]\r\n"
    "FTPAuthorizeError=Login failed:\r\n"
    "NoAccessToUpdates=No access to updates\r\n"
    "Downloading=Downloading\r\n"
    "ErrorDownloading=Download failed\r\n";

const char kRemote[] = "/out/pkg.zip";
const char kMdtm[] = "20240305140709";
const char kStoredDate[] = "01.01.2020 10:00:00";
const char kPrevious[] = "previous package";

std::string Package() {
  std::string bytes(300001, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) & 0xFF);
  return bytes;
}

enum class Outcome {
  Downloaded,   // the package replaced, NeedLoad and LastDownLoaded recorded
  Kept,         // "Download failed"; the previous package and both keys as they were
  LoginFailed,  // "Login failed: " and the reason, which starts with `reason`
};

struct Hostile {
  const char* name;
  // Plays the server of the section under test (after the earlier section's session).
  std::function<void(FtpSession&)> script;
  Outcome outcome;
  const char* reason = "";
  bool refusedPort = false;             // nobody listens where the section points
  const char* needsAddress = "";        // a loopback address the case must be able to connect from
  int FtpTimeouts::*runsOut = nullptr;  // the client's wait the case makes run out
};

void PrintTo(const Hostile& c, std::ostream* os) { *os << c.name; }

// Serves the package with one knob of the server turned.
std::function<void(FtpSession&)> Serving(int64_t sizeAnswer, const std::string& intruder = {}) {
  return [sizeAnswer, intruder](FtpSession& s) {
    s.Login();
    s.Serve({{kRemote, {Package(), kMdtm, sizeAnswer, intruder}}});
  };
}

// The rest of a hostile script, for a client that may well have gone away by then: a buffered
// flood can look taken in, and only the next read finds the connection reset.
void IfStillThere(FtpSession& s, const std::function<void()>& rest) {
  try {
    rest();
  } catch (const std::exception&) {
    return;  // gone, as it should be
  }
  s.ClientClosed(kClientCloseWaitMs);
}

// USER is answered by `flood` sent `times` times (pausing pauseMs), then the login goes on.
std::function<void(FtpSession&)> FloodAfterUser(std::string flood, int times, int pauseMs = 0) {
  return [flood, times, pauseMs](FtpSession& s) {
    s.Say("220 Ready.");
    s.Expect("USER");
    IfStillThere(s, [&] {
      if (s.Flood(flood, times, pauseMs)) s.FinishLogin();
    });
  };
}

// A greeting of one line, empty ones after it without end, then the login.
void EmptyLinesInTheGreeting(FtpSession& s) {
  s.Raw("220-Welcome\r\n");
  IfStillThere(s, [&] {
    if (s.Flood("\r\n", 20000)) s.Login();
  });
}

// A greeting of 997 lines, 995 of them blank (64 blanks each): within the line limit, and
// past the byte limit only with the line ends counted (66 bytes a line), then the login.
void BlankLinesInTheGreeting(FtpSession& s) {
  std::string greeting = "220-Welcome\r\n";
  for (int i = 0; i < 995; ++i) greeting += std::string(64, ' ') + "\r\n";
  greeting += "220 Ready.\r\n";
  IfStillThere(s, [&] {
    s.Raw(greeting);
    s.Expect("USER");
    s.FinishLogin();
  });
}

// A greeting line longer than any reply may be, then the login.
void LongGreeting(FtpSession& s) {
  IfStillThere(s, [&] {
    s.Raw("220 " + std::string(100000, 'x') + "\r\n");
    s.Expect("USER");
    s.FinishLogin();
  });
}

void Silent(FtpSession& s) { s.ClientClosed(kClientCloseWaitMs); }

class HostileServerTest : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileServerTest, IsFailedOrTurnedAwayWithoutHarm) {
  const Hostile& c = GetParam();
  if (*c.needsAddress != '\0' && !CanConnectFrom(c.needsAddress))
    GTEST_SKIP() << "this system lets no program connect from " << c.needsAddress;

  ScriptedFtpServer server(
      [&](FtpSession& s, int connection) {
        if (connection == 0) {
          s.Login();
          s.Serve({});  // MDTM refused, then "221 Goodbye." to the QUIT of the next login
        } else {
          c.script(s);
        }
      },
      c.refusedPort ? 1 : 2);
  const std::string earlier = "127.0.0.1:" + std::to_string(server.Port());
  const std::string shop =
      "127.0.0.1:" + std::to_string(c.refusedPort ? RefusingPort() : server.Port());
  RealMain m("[Earlier]\r\nSectionName=Earlier\r\nRemoteSystem=" + earlier +
                 "\r\nFromFile=/out/none.zip\r\n"
                 "[Shop]\r\nSectionName=Shop\r\nRemoteSystem=" +
                 shop + "\r\nFromFile=" + kRemote + "\r\nLastDownLoaded=" + kStoredDate + "\r\n",
             kLanguage, c.runsOut ? RunningOut(c.runsOut) : PatientTimeouts());
  const std::string local = m.dir.File("pkg.zip");
  WriteFileBytes(local, kPrevious);

  for (const char* section : {"Earlier", "Shop"}) {
    m.Main().CurrentSection = section;
    m.Main().Dispatch([&] {
      if (m.Main().Authorize()) m.Main().CompareDateTime(section[0] == 'S' ? kRemote : "/x", local);
    });
  }
  m.ftp.QuitAndClose();
  EXPECT_EQ(server.Finish(), "");

  const auto log = m.Log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], "No access to updates Earlier: MDTM /x: Could not get file time.");
  EXPECT_TRUE(m.boxes.errors.empty());
  EXPECT_FALSE(std::filesystem::exists(local + ".part"));
  TIniFile& config = *m.Main().ConfigIni;
  const bool downloaded = c.outcome == Outcome::Downloaded;
  EXPECT_EQ(config.ReadBool("Shop", "NeedLoad", false), downloaded);
  EXPECT_EQ(
      config.ReadString("Shop", "LastDownLoaded", ""),
      downloaded ? DateTimeToText(UtcToLocalNow(ParseMdtmTime(kMdtm)), m.forms) : kStoredDate);
  EXPECT_TRUE(ReadFileBytes(local) == (downloaded ? Package() : kPrevious));

  if (c.outcome == Outcome::LoginFailed) {
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].rfind("Login failed: Shop: ", 0), 0u) << log[1];
    EXPECT_NE(log[1].find(c.reason), std::string::npos) << log[1];
    EXPECT_EQ(log[1].find("Goodbye"), std::string::npos) << log[1];
  } else if (c.outcome == Outcome::Kept) {
    EXPECT_EQ(log.back().rfind("Download failed Shop: ", 0), 0u) << log.back();
  } else {
    EXPECT_EQ(log.size(), 2u);  // the "Downloading" entry only
  }
}

const int64_t kShort = 300001 + 1000;  // SIZE claims more than comes: a cut-off transfer
const int64_t kLong = 300001 - 1000;   // SIZE claims less than comes

// Where the server said something on the failing connection, the entry holds its last words.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileServerTest,
    ::testing::Values(
        Hostile{"CutOffTransferCalledComplete", Serving(kShort), Outcome::Kept},
        Hostile{"MoreDataThanTheSize", Serving(kLong), Outcome::Kept},
        Hostile{"SizeRefusedIsJudgedByTheServer", Serving(-1), Outcome::Downloaded},
        // 1.5 TiB, more than a test machine's disk holds (and within the bar's KiB): refused
        // before the transfer where room is taken first, by the length after it elsewhere; the
        // previous package stays either way.
        Hostile{"SizeBeyondTheDisk", Serving(int64_t{3} << 39), Outcome::Kept},
        Hostile{"DataFromAnotherAddressFirst", Serving(FtpSession::kTrueSize, "127.0.0.2"),
                Outcome::Downloaded, "", false, "127.0.0.2"},
        Hostile{"EmptyLineFlood", EmptyLinesInTheGreeting, Outcome::LoginFailed, "Reply too long."},
        Hostile{"BlankLinesPastTheByteLimit", BlankLinesInTheGreeting, Outcome::LoginFailed,
                "Reply too long."},
        Hostile{"LongLine", LongGreeting, Outcome::LoginFailed, "Reply too long."},
        Hostile{"PreliminaryFlood", FloodAfterUser("150 Wait.\r\n", 20000), Outcome::LoginFailed,
                "Reply too long."},
        Hostile{"PreliminaryTrickle", FloodAfterUser("150 Wait.\r\n", 40, 100),
                Outcome::LoginFailed, "no answer in time", false, "", &FtpTimeouts::replyMs},
        Hostile{"SilentServer", Silent, Outcome::LoginFailed, "Read timed out.", false, "",
                &FtpTimeouts::readMs},
        Hostile{"NobodyListens", nullptr, Outcome::LoginFailed, "Cannot connect to 127.0.0.1",
                true}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
