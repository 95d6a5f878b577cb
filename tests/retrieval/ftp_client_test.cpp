// The FTP client against a scripted server: reply parsing, login, queries, active-mode
// retrieval and every way a server can fail it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/clock.h"
#include "platform/portable/ftp_client.h"
#include "tests/fakes/temp_dir.h"
#include "tests/retrieval/scripted_ftp_server.h"

namespace {

// Byte i is i * 131 + i / 4093, cut to eight bits: 0, 131, 6 for the first three. The first term
// alone would repeat after 256 bytes and hide a lost or doubled block of such a length; the second
// shifts the sequence by one every 4093 bytes.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 4093) & 0xFF);
  return bytes;
}

// Holds a real client on system sockets and records what its two handlers report, so a test can
// look at progress and completion after the call. The time-outs are patient by default; a test
// about a wait that runs out swaps in a set from RunningOut before it logs in.
class FtpClientTest : public ::testing::Test {
 protected:
  // sockets must be declared before client, as it is below: the client is built on the factory it
  // points to and is destroyed before it.
  FtpClientTest() : sockets(NewSystemSockets()), client(*sockets, PatientTimeouts()) {
    client.SetOnWork([this](int64_t n) { work.push_back(n); });
    client.SetOnAfterGet([this] {
      ++afterGets;
      // The file must be complete and closed by the time completion is reported.
      fileAtAfterGet = ReadFileBytes(local);
    });
  }

  void Login(ScriptedFtpServer& server, const FtpSessionOptions& options = {}) {
    client.ConnectAndLogin("127.0.0.1", server.Port(), "user", "secret", options);
  }

  std::unique_ptr<ISocketFactory> sockets;
  FtpClient client;
  TempDir dir;
  // Depends on dir, which therefore has to be declared first.
  std::string local = dir.File("package.zip");
  std::vector<int64_t> work;
  int afterGets = 0;
  std::string fileAtAfterGet;
};

// Shows that one 120 before the greeting is waited through, and that a multi-line reply ends at
// the line with its code and a space, not at a line without a code. Each command is read after the
// reply before it was sent, so a reply that was split wrongly would put the dialogue out of step.
TEST_F(FtpClientTest, LogsInThroughMultiLineAndPreliminaryReplies) {
  ScriptedFtpServer server([](FtpSession& s, int) {
    s.Say("120 Service ready in a moment.");
    s.Raw(
        "220-Welcome to the\r\n220-scripted server\r\n   a line without a code\r\n220 Ready.\r\n");
    s.Expect("USER", "user");
    s.Say("331 Password required.");
    s.Expect("PASS", "secret");
    s.Raw("230-Logged in.\r\n230 Have fun.\r\n");
    s.Expect("TYPE", "I");
    s.Say("200 Type set to I.");
    s.Expect("QUIT");
    s.Say("221 Goodbye.");
  });
  EXPECT_EQ(client.LastReplyText(), "");  // no reply yet
  Login(server);
  EXPECT_TRUE(client.IsConnected());
  // The text belongs to the last command of the login, TYPE, and comes without its code but with
  // its line break.
  EXPECT_EQ(client.LastReplyText(), "Type set to I.\r\n");
  client.QuitAndClose();
  EXPECT_FALSE(client.IsConnected());
  // The reply to QUIT is still there after the connection has been closed.
  EXPECT_EQ(client.LastReplyText(), "Goodbye.\r\n");
  client.QuitAndClose();  // nothing open: does nothing
  EXPECT_EQ(server.Finish(), "");
}

// A 230 in answer to USER completes the login, so the next command must be TYPE. The shortened
// quit time-out keeps the unanswered QUIT from holding the test for the patient time.
TEST_F(FtpClientTest, UserAcceptedWithoutPasswordSendsNoPass) {
  client.Timeouts() = RunningOut(&FtpTimeouts::quitMs);  // "QUIT" goes unanswered
  ScriptedFtpServer server([](FtpSession& s, int) {
    s.Say("220 Ready.");
    s.Expect("USER");
    s.Say("230 No password needed.");
    s.Expect("TYPE");
    s.Say("200 OK.");
    s.ClientClosed(kClientCloseWaitMs);
  });
  Login(server);
  EXPECT_TRUE(client.IsConnected());
  client.QuitAndClose();
  EXPECT_EQ(server.Finish(), "");
  const auto commands = server.Commands();
  // Finish() has returned by now, so the list of commands is complete; the count covers what
  // starts with PASS, whatever its argument.
  EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                          [](const std::string& c) { return c.rfind("PASS", 0) == 0; }),
            0);
}

// One way for a login to fail. The script plays the server up to the failure, and lastReplyText is
// what the client must hold afterwards, without reply codes.
struct LoginFailure {
  const char* name;
  std::function<void(FtpSession&)> script;
  const char* lastReplyText;
  int FtpTimeouts::*runsOut = nullptr;  // the client's wait the case makes run out
};

// GoogleTest finds this overload by the argument's type and uses it to print the parameter.
void PrintTo(const LoginFailure& c, std::ostream* os) { *os << c.name; }

class FtpLoginFailureTest : public FtpClientTest,
                            public ::testing::WithParamInterface<LoginFailure> {};

// The script does not close the connection: after the failure it waits for the client to do so and
// notes the result. A client that raised but left its socket open would leave closedByClient
// false.
TEST_P(FtpLoginFailureTest, RaisesAndLeavesNoConnectionOpen) {
  if (GetParam().runsOut) client.Timeouts() = RunningOut(GetParam().runsOut);
  bool closedByClient = false;
  ScriptedFtpServer server([&](FtpSession& s, int) {
    GetParam().script(s);
    closedByClient = s.ClientClosed(kClientCloseWaitMs);
  });
  EXPECT_THROW(Login(server), std::runtime_error);
  EXPECT_FALSE(client.IsConnected());
  EXPECT_EQ(server.Finish(), "");
  // Read after Finish(), because the script sets the flag on the server's side while the login
  // fails here.
  EXPECT_TRUE(closedByClient);
  EXPECT_EQ(client.LastReplyText(), GetParam().lastReplyText);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FtpLoginFailureTest,
    ::testing::Values(LoginFailure{"WrongPassword",
                                   [](FtpSession& s) {
                                     s.Say("220 Ready.");
                                     s.Expect("USER");
                                     s.Say("331 Password required.");
                                     s.Expect("PASS");
                                     s.Say("530 Login incorrect.");
                                   },
                                   "Login incorrect.\r\n"},
                      LoginFailure{"MultiLineRefusal",
                                   [](FtpSession& s) {
                                     s.Say("220 Ready.");
                                     s.Expect("USER");
                                     // The codes and their separators are dropped from every line
                                     // and the line breaks stay, which gives three lines of text.
                                     s.Raw("530-Sorry,\r\n530-no such user\r\n530 here.\r\n");
                                   },
                                   "Sorry,\r\nno such user\r\nhere.\r\n"},
                      LoginFailure{"AccountRequested",
                                   [](FtpSession& s) {
                                     s.Say("220 Ready.");
                                     s.Expect("USER");
                                     s.Say("331 Password required.");
                                     s.Expect("PASS");
                                     // The refusal comes after a password was sent: a 332 ends the
                                     // login instead of leading to an ACCT command.
                                     s.Say("332 Need account for login.");
                                   },
                                   "Need account for login.\r\n"},
                      LoginFailure{"GreetingOtherThan220",
                                   [](FtpSession& s) { s.Say("421 Too many users, try later."); },
                                   "Too many users, try later.\r\n"},
                      LoginFailure{"TwoPreliminaryRepliesBeforeGreeting",
                                   [](FtpSession& s) {
                                     // One 120 is accepted, as the first login test shows; with
                                     // two the login fails and the second stays as the last reply.
                                     // The short read time-out ends a wait for a further reply
                                     // soon.
                                     s.Say("120 Wait.");
                                     s.Say("120 Still waiting.");
                                   },
                                   "Still waiting.\r\n", &FtpTimeouts::readMs},
                      LoginFailure{"ImageTypeRefused",
                                   [](FtpSession& s) {
                                     s.Say("220 Ready.");
                                     s.Expect("USER");
                                     s.Say("331 Password required.");
                                     s.Expect("PASS");
                                     s.Say("230 Logged in.");
                                     s.Expect("TYPE");
                                     // The user is logged in by now, yet the login as a whole
                                     // fails, because binary transfers need the image type.
                                     s.Say("504 Type not supported.");
                                   },
                                   "Type not supported.\r\n"},
                      LoginFailure{"SilentAfterUser",  // no reply within the read time-out
                                   [](FtpSession& s) {
                                     // USER gets no answer, so the greeting remains the last reply
                                     // text when the read time-out ends the login.
                                     s.Say("220 Ready.");
                                     s.Expect("USER");
                                   },
                                   "Ready.\r\n", &FtpTimeouts::readMs},
                      LoginFailure{"MalformedReply", [](FtpSession& s) { s.Say("hello there"); },
                                   ""}),
    [](const auto& test) { return std::string(test.param.name); });

// The first connection leaves "Bye now." behind. The second attempt fails before a server can say
// anything, so a text that remained would be reported as the reason for a failure it has nothing
// to do with.
TEST_F(FtpClientTest, AFailedConnectHoldsNoReplyOfAnEarlierConnection) {
  ScriptedFtpServer server([](FtpSession& s, int) {
    s.Login();
    s.Expect("QUIT");
    s.Say("221 Bye now.");
  });
  Login(server);
  client.QuitAndClose();
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(client.LastReplyText(), "Bye now.\r\n");
  EXPECT_THROW(client.ConnectAndLogin("127.0.0.1", RefusingPort(), "user", "secret", {}),
               std::runtime_error);
  EXPECT_FALSE(client.IsConnected());
  EXPECT_EQ(client.LastReplyText(), "");
}

// The script ends after the login, so QUIT meets a connection that the server has closed. The call
// must swallow that error and still leave the client disconnected.
TEST_F(FtpClientTest, QuitAndCloseToleratesAServerThatIsGone) {
  ScriptedFtpServer server([](FtpSession& s, int) { s.Login(); });  // then closes
  Login(server);
  EXPECT_EQ(server.Finish(), "");
  EXPECT_NO_THROW(client.QuitAndClose());
  EXPECT_FALSE(client.IsConnected());
}

// Without a connection the queries raise; the -1 and the zero date are kept for a server that
// answered.
TEST_F(FtpClientTest, QueriesWithoutConnectionRaise) {
  EXPECT_THROW(client.QueryRemoteSize("/a"), std::runtime_error);
  EXPECT_THROW(client.QueryRemoteDate("/a"), std::runtime_error);
  EXPECT_THROW(client.RetrieveFile("/a", local, -1, 0), std::runtime_error);
}

struct SizeCase {
  const char* reply;
  int64_t size;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.reply; }

class FtpSizeTest : public FtpClientTest, public ::testing::WithParamInterface<SizeCase> {};

// A reply that gives no usable size becomes -1 and no exception, so a server without SIZE does not
// stop a download.
TEST_P(FtpSizeTest, ReadsTheSizeOrGivesMinusOne) {
  ScriptedFtpServer server([](FtpSession& s, int) {
    s.Login();
    // The path contains a space and must arrive as one argument, unquoted.
    s.Expect("SIZE", "/pub/a b.zip");
    s.Say(GetParam().reply);
  });
  Login(server);
  EXPECT_EQ(client.QueryRemoteSize("/pub/a b.zip"), GetParam().size);
  EXPECT_EQ(server.Finish(), "");
}

// 123456789012 does not fit in 32 bits, and 0 is a valid size that must stay distinct from -1.
// "12x" gives -1 as well: digits followed by something else are not read as 12.
INSTANTIATE_TEST_SUITE_P(Cases, FtpSizeTest,
                         ::testing::Values(SizeCase{"213 123456789012", 123456789012LL},
                                           SizeCase{"213 0", 0},
                                           SizeCase{"550 SIZE not allowed in ASCII mode.", -1},
                                           SizeCase{"502 Command not implemented.", -1},
                                           SizeCase{"213 unknown", -1}, SizeCase{"213 12x", -1}));

struct DateCase {
  const char* reply;
  DateTimeParts utc;  // year 0: the zero date-time expected
};

void PrintTo(const DateCase& c, std::ostream* os) { *os << c.reply; }

class FtpDateTest : public FtpClientTest, public ::testing::WithParamInterface<DateCase> {};

// The stamp in the reply is UTC and the client returns local time, so the expected value is
// converted the same way. A row with year 0 is compared with 0 instead and is not encoded, as it
// stands for a refusal.
TEST_P(FtpDateTest, ReadsUtcAsLocalTime) {
  ScriptedFtpServer server([](FtpSession& s, int) {
    s.Login();
    s.Expect("MDTM");
    s.Say(GetParam().reply);
  });
  Login(server);
  const TDateTime got = client.QueryRemoteDate("/pkg.zip");
  if (GetParam().utc.year == 0) {
    EXPECT_EQ(got, 0);
  } else {
    // Within the last bits only: the i686 build's x87 code may keep one side wider than a
    // double; the program itself stores and compares the date as text.
    EXPECT_DOUBLE_EQ(got, UtcToLocalNow(EncodeDateTime(GetParam().utc)));
  }
  EXPECT_EQ(server.Finish(), "");
}

// The digits after the point are a decimal fraction of a second: ".5" is 500 ms and ".123" is 123
// ms. 29 February 2024 is a valid leap day, and both refusals give the zero date instead of
// raising.
INSTANTIATE_TEST_SUITE_P(
    Cases, FtpDateTest,
    ::testing::Values(DateCase{"213 20240305140709", {2024, 3, 5, 14, 7, 9, 0}},
                      DateCase{"213 20240229235959.123", {2024, 2, 29, 23, 59, 59, 123}},
                      DateCase{"213 20240305140709.5", {2024, 3, 5, 14, 7, 9, 500}},
                      DateCase{"213 20240305000000", {2024, 3, 5, 0, 0, 0, 0}},
                      DateCase{"550 No such file.", {0, 1, 1, 0, 0, 0, 0}},
                      DateCase{"500 Unknown command.", {0, 1, 1, 0, 0, 0, 0}}));

// A 213 whose date cannot be read is an error, unlike a refusal, which gives 0. The replies hold
// month 13, 29 February of a year that is no leap year, hour 24 with minute 60, a stamp that is
// too short, a word, a point without digits and a trailing letter.
TEST_F(FtpClientTest, InvalidDateInA213Raises) {
  for (const char* reply :
       {"213 20241305140709", "213 20230229120000", "213 20240305246000", "213 2024030514",
        "213 yesterday", "213 20240305140709.", "213 20240305140709Z"}) {
    SCOPED_TRACE(reply);
    ScriptedFtpServer server([reply](FtpSession& s, int) {
      s.Login();
      s.Expect("MDTM");
      s.Say(reply);
    });
    // The test does not close the client between rounds, so from the second on this login starts
    // on a client that has already been used.
    Login(server);
    EXPECT_THROW(client.QueryRemoteDate("/pkg.zip"), std::runtime_error);
    EXPECT_EQ(server.Finish(), "");
  }
}

TEST_F(FtpClientTest, RetrievesInActiveModeAndClosesDataBeforeTheFinalReply) {
  // The 17 bytes past 3 MiB make the last block an incomplete one.
  const std::string content = Pattern(3 * 1024 * 1024 + 17);
  ScriptedFtpServer server([&](FtpSession& s, int) {
    s.Login();
    s.AcceptPort();
    s.Expect("RETR", "/pub/pkg.zip");
    s.Say("150 Opening BINARY mode data connection.");
    auto data = s.ConnectData();
    s.SendDataAndAwaitClose(*data, content);  // raises if the client waits for 226 first
    s.Raw("226-Transfer complete.\r\n226 Closing data connection.\r\n");
  });
  WriteFileBytes(local, std::string(5 * 1024 * 1024, 'x'));  // longer: must be replaced
  Login(server);
  client.RetrieveFile("/pub/pkg.zip", local, static_cast<int64_t>(content.size()), 0);
  EXPECT_EQ(server.Finish(), "");
  // Comparing inside EXPECT_TRUE keeps megabytes of content out of the output when the test fails.
  EXPECT_TRUE(ReadFileBytes(local) == content);
  EXPECT_EQ(afterGets, 1);
  // The copy was read inside the completion handler, so this proves that the file was whole at
  // that moment and not merely after RetrieveFile returned.
  EXPECT_TRUE(fileAtAfterGet == content);
  ASSERT_FALSE(work.empty());
  // The handler gets running totals, not block sizes: the last value is the full size and the
  // values do not go down.
  EXPECT_EQ(work.back(), static_cast<int64_t>(content.size()));
  EXPECT_TRUE(std::is_sorted(work.begin(), work.end()));
  EXPECT_EQ(client.LastReplyText(), "Transfer complete.\r\nClosing data connection.\r\n");
  EXPECT_TRUE(client.IsConnected());
}

// A transfer that broke off goes on with REST where the server allows it, and starts over
// where it does not; a failure tells whether trying again may mend it, and what arrived stays
// on the disk for that.
TEST_F(FtpClientTest, ResumesWithRestOrStartsOverAndTellsWhichFailuresMayMend) {
  // Runs five situations in active and in passive mode. Each starts with the same local file,
  // 250000 good bytes followed by text that was never confirmed, and checks three results
  // together: how the call ended, what is on the disk and which REST was sent.
  const std::string content = Pattern(600001);
  const int64_t held = 250000;
  // Transient stands for FtpTransientError, which trying again may mend, and Permanent for another
  // std::runtime_error.
  enum class Ends { Complete, Transient, Permanent };
  struct Case {
    const char* what;
    FtpSession::File file;
    int64_t restartAt;
    Ends ends;
    int64_t started;       // what RetrieveFile returns
    size_t onDisk;         // the local file's length afterwards
    const char* restSent;  // the REST command, or none
  };
  FtpSession::File refusing{content, "20240305140709"};
  refusing.refuseRest = true;
  FtpSession::File cut{content, "20240305140709"};
  // Counts the bytes sent in one transfer, not a position in the file: resumed at 250000 and cut
  // after 100000, the local file ends at 350000.
  cut.cutAfter = 100000;
  const Case cases[] = {
      {"REST accepted: the rest is appended",
       {content, "20240305140709"},
       held,
       Ends::Complete,
       held,
       content.size(),
       "REST 250000"},
      {"REST refused: the whole file, from its start", refusing, held, Ends::Complete, 0,
       content.size(), "REST 250000"},
      {"426 after part of it: the part stays", cut, 0, Ends::Transient, 0, 100000, nullptr},
      {"426 after part of a resumed one", cut, held, Ends::Transient, held, held + 100000,
       "REST 250000"},
      {"550: no such file", {}, 0, Ends::Permanent, 0, 0, nullptr},
  };
  for (bool passive : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (passive ? ", passive" : ", active"));
      const FtpSession::File file = c.file;
      ScriptedFtpServer server([&file](FtpSession& s, int) {
        s.Login();
        // Empty content stands for a file the server does not have: nothing is served, so the
        // answer to RETR is a refusal.
        if (file.content.empty())
          s.Serve({});
        else
          s.Serve({{"/pkg.zip", file}});
      });
      // What an earlier transfer left: its part, then bytes never confirmed.
      WriteFileBytes(local, content.substr(0, static_cast<size_t>(held)) + "unconfirmed");
      // The progress handler adds to the same list in every round, so old values have to go first.
      work.clear();
      FtpSessionOptions options;
      options.passive = passive;
      Login(server, options);
      int64_t started = -1;
      // Remains Complete when neither handler below runs.
      Ends ends = Ends::Complete;
      try {
        started = client.RetrieveFile("/pkg.zip", local, static_cast<int64_t>(content.size()),
                                      c.restartAt);
      } catch (const FtpTransientError&) {
        // Must be caught first: the transient error is also a std::runtime_error, and the wider
        // handler would report it as permanent.
        ends = Ends::Transient;
      } catch (const std::runtime_error&) {
        ends = Ends::Permanent;
      }
      client.QuitAndClose();
      EXPECT_EQ(server.Finish(), "");
      EXPECT_EQ(ends, c.ends);
      if (ends == Ends::Complete) {
        // Where the REST was refused, this is 0 and not the offset asked for, so the caller learns
        // that the file began anew.
        EXPECT_EQ(started, c.started);
        EXPECT_TRUE(ReadFileBytes(local) == content);
        ASSERT_FALSE(work.empty());
        EXPECT_EQ(work.back(), static_cast<int64_t>(content.size()));
      }
      const std::string onDisk = ReadFileBytes(local);
      EXPECT_EQ(onDisk.size(), c.onDisk);
      // Whatever length is left, it must be the beginning of the file; the word written after the
      // held part would show here if it had not been cut off.
      EXPECT_TRUE(onDisk == content.substr(0, onDisk.size())) << "not the file's first bytes";
      std::vector<std::string> rests;
      for (const std::string& command : server.Commands())
        if (command.rfind("REST", 0) == 0) rests.push_back(command);
      // Comparing the whole list also catches a second REST, or one sent when restartAt is 0.
      EXPECT_EQ(rests,
                c.restSent ? std::vector<std::string>{c.restSent} : std::vector<std::string>{});
      if (c.restSent) {
        // Last before RETR, after the data port is agreed.
        const auto commands = server.Commands();
        // The offset applies to the transfer command that follows, so RETR must come directly
        // after REST, and the command that settles the data port directly before it.
        const auto rest = std::find(commands.begin(), commands.end(), c.restSent);
        ASSERT_NE(rest, commands.end());
        ASSERT_NE(rest + 1, commands.end());
        EXPECT_EQ(*(rest + 1), "RETR /pkg.zip");
        EXPECT_EQ((rest - 1)->substr(0, 4), passive ? "PASV" : "PORT");
      }
    }
  }
}

// A data connection that stays silent past its time-out, as a line that stalls: the failure
// is one that trying again may mend, and what arrived is on the disk.
TEST(FtpClientStall, SilentDataConnectionIsTransientAndKeepsWhatArrived) {
  auto sockets = NewSystemSockets();
  // Only the wait for data is short; the other waits remain patient, so the failure cannot come
  // from one of them.
  FtpClient client(*sockets, RunningOut(&FtpTimeouts::transferMs));
  TempDir dir;
  const std::string local = dir.File("package.zip");
  const std::string arrived(70000, 's');
  ScriptedFtpServer server([&](FtpSession& s, int) {
    s.Login();
    s.AcceptPasv();
    s.Expect("RETR", "/pkg.zip");
    s.Say("150 Opening BINARY mode data connection.");
    auto data = s.OpenData();
    // Sends 70000 of the 100000 bytes the client is told to expect.
    data->WriteAll(arrived.data(), arrived.size(), 5000);
    // Silent until the client gives up and closes the control connection.
    s.ClientClosed(kClientCloseWaitMs);
  });
  FtpSessionOptions options;
  options.passive = true;
  client.ConnectAndLogin("127.0.0.1", server.Port(), "user", "secret", options);
  EXPECT_THROW(client.RetrieveFile("/pkg.zip", local, 100000, 0), FtpTransientError);
  // The final reply to RETR is still outstanding, so the dialogue cannot go on; the client closes
  // it instead of reading a late reply as the answer to another command.
  EXPECT_FALSE(client.IsConnected());
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(ReadFileBytes(local), arrived);
}

// The port is the fifth number times 256 plus the sixth: 4 * 256 + 1 = 1025 and 39 * 256 + 16 =
// 10000. The six numbers are found with or without brackets and with spaces after the commas.
TEST(FtpPasvReply, ReadsThePortWhateverSurroundsTheNumbers) {
  const std::pair<const char*, int> good[] = {
      {"Entering Passive Mode (127,0,0,1,4,1).", 1025},
      {"Entering Passive Mode 10,1,2,3,255,255", 65535},
      {"=192,168,0,9,0,21", 21},
      {"Entering Passive Mode (127, 0, 0, 1, 39, 16)", 10000},
      {"Mode 2 (127,0,0,1,0,80)", 80},  // a lone number before the six is no part of them
  };
  for (const auto& [text, port] : good) EXPECT_EQ(ParsePasvPort(text), port) << text;
  // The rejected texts include five numbers instead of six, numbers above 255, port 0 and an empty
  // place between two commas.
  for (const char* text : {"", "Entering Passive Mode.", "(127,0,0,1,4)", "(127,0,0,1,4,256)",
                           "(127,0,0,1,0,0)", "(127,0,0,1,4,1000)", "(127,0,0,1,,4,1)"})
    EXPECT_THROW(ParsePasvPort(text), std::runtime_error) << text;
}

// The address of a 227 reply is often a private one behind the server's router, and following
// it would let a server send the client anywhere: the data connection goes to the control
// connection's peer, at the port the reply names.
TEST_F(FtpClientTest, PassiveModeConnectsToTheControlPeerNotTheAnnouncedAddress) {
  const std::string content = Pattern(700001);
  ScriptedFtpServer server([&](FtpSession& s, int) {
    s.Login();
    s.Serve({{"/pkg.zip", {content, "20240305140709"}}});
  });
  FtpSessionOptions options;
  options.passive = true;
  Login(server, options);
  client.RetrieveFile("/pkg.zip", local, static_cast<int64_t>(content.size()), 0);
  EXPECT_TRUE(ReadFileBytes(local) == content);
  EXPECT_EQ(afterGets, 1);
  ASSERT_FALSE(work.empty());
  EXPECT_EQ(work.back(), static_cast<int64_t>(content.size()));
  client.QuitAndClose();
  EXPECT_EQ(server.Finish(), "");
  const auto commands = server.Commands();
  // Skips USER, PASS and TYPE from the login. The exact list shows that passive mode sends no
  // PORT, and that a transfer from the start sends no REST.
  EXPECT_EQ(std::vector<std::string>(commands.begin() + 3, commands.end()),
            (std::vector<std::string>{"PASV", "RETR /pkg.zip", "QUIT"}));
}

// A refused PASV and a 227 with four numbers both end the transfer before RETR. The reply was read
// to its end in either case, so the connection stays usable.
TEST_F(FtpClientTest, PassiveModeRefusedOrMalformedFailsBeforeRetr) {
  for (const char* reply :
       {"502 Command not implemented.", "227 Entering Passive Mode (127,0,0,1)."}) {
    SCOPED_TRACE(reply);
    ScriptedFtpServer server([&](FtpSession& s, int) {
      s.Login();
      s.Expect("PASV");
      s.Say(reply);
      // Asked for after the failure: had the client sent RETR after all, the script would meet
      // that command here instead of SIZE.
      s.Expect("SIZE", "x");
      s.Say("213 5");
    });
    FtpSessionOptions options;
    options.passive = true;
    Login(server, options);
    EXPECT_THROW(client.RetrieveFile("/pkg.zip", local, -1, 0), std::runtime_error);
    EXPECT_EQ(afterGets, 0);
    EXPECT_TRUE(client.IsConnected());
    // Still in step: the next reply read is the one to the next command.
    EXPECT_EQ(client.QueryRemoteSize("x"), 5);
    EXPECT_EQ(server.Finish(), "");
  }
}

// Securing the connection fails in every way a server can make it fail: the login ends before
// the user name is sent, and the error, not a reply the server sent before, gives the reason.
TEST_F(FtpClientTest, TlsThatCannotBeSetUpEndsTheLoginBeforeTheUserName) {
  // failure is a part of the message the error must carry. In the first row it includes the
  // server's own refusal, because the last reply text is expected to be empty.
  const struct {
    const char* why;
    FtpSecurity security;
    std::function<void(FtpSession&)> script;
    const char* failure;
    int FtpTimeouts::*runsOut = nullptr;  // the client's wait the case makes run out
  } cases[] = {
      {"AUTH TLS refused", FtpSecurity::Explicit,
       [](FtpSession& s) {
         s.Say("220 Ready.");
         s.Expect("AUTH", "TLS");
         s.Say("500 AUTH not understood.");
       },
       "The server refuses TLS (AUTH TLS): 500 AUTH not understood."},
      {"clear text after 234", FtpSecurity::Explicit,
       [](FtpSession& s) {
         s.Say("220 Ready.");
         s.Expect("AUTH", "TLS");
         // Sends both lines at once, so the 230 is already there when the client reads the 234. If
         // those bytes were kept, they could later pass for a reply that came through TLS.
         s.Raw("234 Proceed.\r\n230 Logged in, trust me.\r\n");
       },
       "Clear text after the reply to AUTH TLS."},
      {"silent after 234", FtpSecurity::Explicit,
       [](FtpSession& s) {
         s.Say("220 Ready.");
         s.Expect("AUTH", "TLS");
         // The 234 lets the client start its handshake, and nothing answers it, so the handshake
         // time-out is the wait that ends.
         s.Say("234 Proceed.");
       },
       "timed out", &FtpTimeouts::handshakeMs},
      {"clear text where TLS comes first", FtpSecurity::Implicit,
       [](FtpSession& s) { s.Say("220 Clear text here."); }, "TLS handshake failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Set in every round, as the short time-out of one case would otherwise stay in force for the
    // next.
    client.Timeouts() = c.runsOut ? RunningOut(c.runsOut) : PatientTimeouts();
    ScriptedFtpServer server([&](FtpSession& s, int) {
      c.script(s);
      s.ClientClosed(kClientCloseWaitMs);
    });
    FtpSessionOptions options;
    options.security = c.security;
    try {
      Login(server, options);
      // Reached if the login returns without an error; the catch below does not see that as a
      // failure.
      ADD_FAILURE() << "logged in";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.failure), std::string::npos) << e.what();
    }
    EXPECT_FALSE(client.IsConnected());
    // The 220 or the 500 that did arrive must not remain as the last reply, where it would look
    // like the reason.
    EXPECT_EQ(client.LastReplyText(), "");
    // Ends the server before its commands are read; what it returns is not checked here.
    server.Finish();
    for (const auto& command : server.Commands()) {
      EXPECT_NE(command.rfind("USER", 0), 0u);
      EXPECT_NE(command.rfind("PASS", 0), 0u);
    }
  }
}

TEST_F(FtpClientTest, APinThatIsNoFingerprintFailsBeforeConnecting) {
  FtpSessionOptions options;
  options.security = FtpSecurity::Explicit;
  options.serverCertificate = "AB:CD";
  try {
    // Nothing listens at this port, so a client that connected first would fail with a connection
    // error. Finding the message about the fingerprint shows that the pin was checked earlier.
    client.ConnectAndLogin("127.0.0.1", RefusingPort(), "user", "secret", options);
    ADD_FAILURE() << "logged in";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("is no SHA-256 fingerprint"), std::string::npos)
        << e.what();
  }
}

TEST_F(FtpClientTest, AcceptsADataConnectionOpenedAtPortAnd125) {
  // Some servers connect as soon as they see PORT and answer RETR with 125.
  const std::string content = Pattern(200000);
  ScriptedFtpServer server([&](FtpSession& s, int) {
    s.Login();
    s.AcceptPort();
    // The client has to be listening as soon as PORT is answered, since this connection comes
    // before RETR is read.
    auto data = s.ConnectData();
    s.Expect("RETR");
    s.Say("125 Data connection already open. Transfer starting.");
    s.SendDataAndAwaitClose(*data, content);
    // A 250 completes the transfer just as a 226 does.
    s.Say("250 Requested file action okay.");
  });
  Login(server);
  // The size -1 stands for unknown: the end of the data connection and the final reply decide that
  // the file is complete.
  client.RetrieveFile("/pkg.zip", local, -1, 0);
  EXPECT_EQ(server.Finish(), "");
  EXPECT_TRUE(ReadFileBytes(local) == content);
  EXPECT_EQ(afterGets, 1);
}

// A data connection that closes without a byte is a complete transfer when the final reply
// confirms it. The old local content must go, and completion is reported as for other files.
TEST_F(FtpClientTest, RetrievesAnEmptyFile) {
  ScriptedFtpServer server([&](FtpSession& s, int) {
    s.Login();
    s.AcceptPort();
    s.Expect("RETR");
    s.Say("150 Here it comes.");
    auto data = s.ConnectData();
    s.SendDataAndAwaitClose(*data, "");
    s.Say("226 Done.");
  });
  WriteFileBytes(local, "old");
  Login(server);
  client.RetrieveFile("/empty", local, -1, 0);
  EXPECT_EQ(server.Finish(), "");
  // Checked apart from the content, so the file must be there and empty, not just absent.
  EXPECT_TRUE(std::filesystem::exists(local));
  EXPECT_EQ(ReadFileBytes(local), "");
  EXPECT_EQ(afterGets, 1);
}

// One way for a transfer to fail after a good login. The script takes over the session from there
// and gets the content to send as much of it as it likes.
struct RetrieveFailure {
  const char* name;
  std::function<void(FtpSession&, const std::string& content)> script;
  // True in the rows where the server gave a final reply, such as 500, 550 or 426. False where a
  // reply was still due when a wait ran out: the client then closes, because a late reply could be
  // taken for the next command's.
  bool stillConnected;                  // whether the dialogue is still in step afterwards
  int FtpTimeouts::*runsOut = nullptr;  // the client's wait the case makes run out
  const char* needsAddress = "";        // a loopback address the case must be able to connect from
};

void PrintTo(const RetrieveFailure& c, std::ostream* os) { *os << c.name; }

// Connections to the client's data port from 127.0.0.2, one every 50 ms, each closed at once,
// until the client stops listening. The client's wait for the server's own connection keeps
// its one deadline (1 s here): past 5 s of this it has let the flood hold it.
void ForeignDataConnections(FtpSession& s) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    try {
      // The returned connection is not kept, so it closes at once and brings no data.
      s.ConnectData("127.0.0.2");
    } catch (const std::exception&) {
      return;  // no longer listening
    }
    // Raising here makes the script fail, so a wait prolonged by each foreign connection shows up
    // instead of looping on.
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(5))
      throw std::runtime_error("still accepting after 5 s of foreign data connections");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

class FtpRetrieveFailureTest : public FtpClientTest,
                               public ::testing::WithParamInterface<RetrieveFailure> {};

TEST_P(FtpRetrieveFailureTest, RaisesWithoutCompletion) {
  // An empty address means the case has no such need; otherwise the case is skipped where the
  // system does not allow the connection.
  if (*GetParam().needsAddress != '\0' && !CanConnectFrom(GetParam().needsAddress))
    GTEST_SKIP() << "this system lets no program connect from " << GetParam().needsAddress;
  if (GetParam().runsOut) client.Timeouts() = RunningOut(GetParam().runsOut);
  // Declared before server, so it outlives the script that reads it by reference.
  const std::string content = Pattern(1024 * 1024);
  ScriptedFtpServer server([&](FtpSession& s, int) {
    s.Login();
    GetParam().script(s, content);
  });
  Login(server);
  EXPECT_THROW(client.RetrieveFile("/pkg.zip", local, -1, 0), std::runtime_error);
  // Completion must not be reported, even in the rows where all the bytes arrived before the
  // failure.
  EXPECT_EQ(afterGets, 0);
  EXPECT_EQ(client.IsConnected(), GetParam().stillConnected);
  EXPECT_EQ(server.Finish(), "");
  // Closed, and holding at most what arrived.
  EXPECT_LE(ReadFileBytes(local).size(), content.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FtpRetrieveFailureTest,
    ::testing::Values(RetrieveFailure{"PortRefused",
                                      [](FtpSession& s, const std::string&) {
                                        s.Expect("PORT");
                                        s.Say("500 Illegal PORT command.");
                                      },
                                      true},
                      RetrieveFailure{"RetrRefused",
                                      [](FtpSession& s, const std::string&) {
                                        s.AcceptPort();
                                        s.Expect("RETR");
                                        // The data port has been agreed and the client is
                                        // listening, but no connection will come; the refusal has
                                        // to end the wait at once and leave the dialogue in step.
                                        s.Say("550 Failed to open file.");
                                      },
                                      true},
                      RetrieveFailure{"NoDataConnection",
                                      [](FtpSession& s, const std::string&) {
                                        s.AcceptPort();
                                        s.Expect("RETR");
                                        s.Say("150 Opening data connection.");
                                        // The 150 promises a connection that does not follow, so
                                        // the listening time-out ends the transfer.
                                        s.ClientClosed(kClientCloseWaitMs);
                                      },
                                      false, &FtpTimeouts::listenMs},
                      RetrieveFailure{"OnlyForeignDataConnections",
                                      [](FtpSession& s, const std::string&) {
                                        s.AcceptPort();
                                        s.Expect("RETR");
                                        s.Say("150 Opening data connection.");
                                        ForeignDataConnections(s);
                                        s.ClientClosed(kClientCloseWaitMs);
                                      },
                                      false, &FtpTimeouts::listenMs, "127.0.0.2"},
                      RetrieveFailure{"DataDroppedMidTransfer",
                                      [](FtpSession& s, const std::string& content) {
                                        s.AcceptPort();
                                        s.Expect("RETR");
                                        s.Say("150 Opening data connection.");
                                        auto data = s.ConnectData();
                                        // Sends 349525 of 1048576 bytes and closes properly. With
                                        // the size unknown to the client, the 426 is what tells it
                                        // that the file is cut short.
                                        s.SendDataAndAwaitClose(
                                            *data, content.substr(0, content.size() / 3));
                                        s.Say("426 Connection closed; transfer aborted.");
                                      },
                                      true},
                      RetrieveFailure{"FinalReply426",
                                      [](FtpSession& s, const std::string& content) {
                                        s.AcceptPort();
                                        s.Expect("RETR");
                                        s.Say("150 Opening data connection.");
                                        auto data = s.ConnectData();
                                        s.SendDataAndAwaitClose(*data, content);
                                        // The content arrived whole, but the final reply decides:
                                        // a 426 makes it a failure.
                                        s.Say("426 Failure writing network stream.");
                                      },
                                      true},
                      RetrieveFailure{"SilentDataConnection",
                                      [](FtpSession& s, const std::string& content) {
                                        s.AcceptPort();
                                        s.Expect("RETR");
                                        s.Say("150 Opening data connection.");
                                        auto data = s.ConnectData();
                                        // Some data arrive first, so it is a started transfer that
                                        // stalls, and the wait for the next block runs out.
                                        data->WriteAll(content.data(), 1000, 2000);
                                        // The data connection stays open and silent.
                                        s.ClientClosed(kClientCloseWaitMs);
                                      },
                                      false, &FtpTimeouts::transferMs},
                      RetrieveFailure{"NoFinalReply",
                                      [](FtpSession& s, const std::string& content) {
                                        s.AcceptPort();
                                        s.Expect("RETR");
                                        s.Say("150 Opening data connection.");
                                        auto data = s.ConnectData();
                                        s.SendDataAndAwaitClose(*data, content);
                                        // The data ended properly, yet without a final reply the
                                        // file does not count as complete.
                                        s.ClientClosed(kClientCloseWaitMs);
                                      },
                                      false, &FtpTimeouts::readMs},
                      RetrieveFailure{"SilentAfterRetr",
                                      [](FtpSession& s, const std::string&) {
                                        s.AcceptPort();
                                        s.Expect("RETR");
                                        // Neither a reply to RETR nor a data connection comes, and
                                        // the read time-out ends the wait.
                                        s.ClientClosed(kClientCloseWaitMs);
                                      },
                                      false, &FtpTimeouts::readMs}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(FtpClientTest, LocalFileThatCannotBeCreatedFailsBeforeAnyCommand) {
  ScriptedFtpServer server([](FtpSession& s, int) {
    s.Login();
    s.Expect("QUIT");  // raises on anything else first, PORT or RETR
    s.Say("221 Goodbye.");
  });
  Login(server);
  // The folder does not exist, so the file cannot be created; the client must find that out before
  // it sends PORT, or the server would start a transfer with nowhere to go.
  EXPECT_THROW(client.RetrieveFile("/pkg.zip", dir.File("missing/folder/pkg.zip"), -1, 0),
               std::runtime_error);
  client.QuitAndClose();
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(server.Commands().back(), "QUIT");
  EXPECT_EQ(afterGets, 0);
}

// An exception thrown by the caller's handler passes out through RetrieveFile and stops the
// transfer; completion is not reported.
TEST_F(FtpClientTest, ErrorFromTheProgressHandlerEndsTheTransfer) {
  const std::string content = Pattern(2 * 1024 * 1024);
  ScriptedFtpServer server([&](FtpSession& s, int) {
    s.Login();
    s.AcceptPort();
    s.Expect("RETR");
    s.Say("150 Opening data connection.");
    auto data = s.ConnectData();
    // Sending 2 MiB fails once the client has gone, and without this catch that would count as an
    // error of the script.
    try {
      s.SendDataAndAwaitClose(*data, content);
    } catch (const std::exception&) {
      // The client stopped reading and went away: expected.
    }
  });
  // Replaces the fixture's handler and raises at the first progress report.
  client.SetOnWork([](int64_t) { throw std::runtime_error("Range check error"); });
  Login(server);
  EXPECT_THROW(client.RetrieveFile("/pkg.zip", local, -1, 0), std::runtime_error);
  EXPECT_EQ(afterGets, 0);
  EXPECT_EQ(server.Finish(), "");
}

// An argument with a line break would reach the server as two commands. The client must refuse it
// before sending, and the reason must name the command and the kind of character.
TEST_F(FtpClientTest, LineBreakOrNulInAnArgumentNeverReachesTheServer) {
  client.Timeouts() = RunningOut(&FtpTimeouts::quitMs);  // "QUIT" goes unanswered
  ScriptedFtpServer server(
      [](FtpSession& s, int connection) {
        // The first two connections log in for the MDTM calls. The third gets the greeting alone,
        // because the user name is refused before USER is sent.
        if (connection < 2)
          s.Login();
        else
          s.Say("220 Ready.");
        // The script leaves a connection when the client has closed it, so the next login has to
        // give up the earlier one.
        s.ClientClosed(kClientCloseWaitMs);
      },
      3);
  // The reason names what the argument held.
  const auto reason = [](const std::function<void()>& call) {
    try {
      call();
    } catch (const std::runtime_error& error) {
      return std::string(error.what());
    }
    return std::string("no error");
  };
  Login(server);
  EXPECT_EQ(reason([&] { client.QueryRemoteDate("/pkg.zip\r\nDELE /pkg.zip"); }),
            "Line break in the argument of MDTM.");
  Login(server);
  // The length is given explicitly because a string made from the literal alone would end at the
  // NUL. The argument holds a line break too, and the NUL is the one reported.
  EXPECT_EQ(reason([&] { client.QueryRemoteDate(std::string("/pkg.zip\0\r\nDELE /pkg.zip", 23)); }),
            "NUL character in the argument of MDTM.");
  EXPECT_EQ(reason([&] {
              client.ConnectAndLogin("127.0.0.1", server.Port(), "user\r\nDELE x", "p", {});
            }),
            "Line break in the argument of USER.");
  EXPECT_EQ(server.Finish(), "");
  // Looks at the commands of all three connections for any trace of the second line.
  for (const auto& command : server.Commands()) EXPECT_EQ(command.find("DELE"), std::string::npos);
}

}  // namespace

namespace {

// The run report's way to the head office: STOR of the whole text under a name of its own, then
// RNFR/RNTO; a refusal of either is a failure that carries the server's reply and code.
TEST_F(FtpClientTest, StoresTheWholeFileThenRenamesItOrFailsWithTheRefusal) {
  // The pattern brings in bytes of every value, line breaks and NUL among them, so a change made
  // to the text on its way would show.
  const std::string report = "{\"version\":\"0.1\"}\n" + Pattern(300 * 1024);
  // An empty failure and code 0 mean that both steps succeed. In the second row the reply to RNTO
  // is not used, as the dialogue does not get that far.
  const struct {
    const char* why;
    const char* storReply;
    const char* rntoReply;
    std::string failure;  // empty: both must pass
    int code;
  } cases[] = {
      {"both taken", "150 Ok to send data.", "250 Rename successful.", "", 0},
      {"STOR refused", "553 Could not create file.", "", "553 Could not create file.", 553},
      {"RNTO refused", "150 Ok to send data.", "550 Rename failed.", "550 Rename failed.", 550},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::string received;
    ScriptedFtpServer server([&](FtpSession& s, int) {
      s.Login();
      s.AcceptPort();
      s.Expect("STOR", "/reports/a.json.uploading");
      s.Say(c.storReply);
      // A reply that starts with 1 lets the transfer begin. After the 553 the script goes straight
      // to QUIT, so a client that still sent RNFR would fail the test.
      if (c.storReply[0] == '1') {
        auto data = s.ConnectData();
        // Read gives 0 when the client has ended its sending side, and this is how the server
        // knows that the file is complete.
        char block[65536];
        while (const size_t n = data->Read(block, sizeof block, 5000)) received.append(block, n);
        data->Close();  // as servers do once the client has ended its side
        s.Say("226 Transfer complete.");
        s.Expect("RNFR", "/reports/a.json.uploading");
        s.Say("350 Ready for RNTO.");
        s.Expect("RNTO", "/reports/a.json");
        s.Say(c.rntoReply);
      }
      s.Expect("QUIT");
      s.Say("221 Goodbye.");
    });
    Login(server);
    std::string failure;
    try {
      // Both calls share one try, so a refused STOR skips the rename.
      client.StoreFile("/reports/a.json.uploading", report);
      client.RenameRemoteFile("/reports/a.json.uploading", "/reports/a.json");
    } catch (const PlatformFailure& e) {
      failure = e.what();
      EXPECT_EQ(e.Kind(), FailureKind::kServerRefused);
      // The code is the number from the server's reply, while what() carries the whole reply with
      // it: 553 and "553 Could not create file."
      EXPECT_EQ(e.SystemCode(), c.code);
    }
    EXPECT_TRUE(client.IsConnected()) << "a refusal leaves the dialogue in step";
    client.QuitAndClose();
    EXPECT_EQ(server.Finish(), "");
    EXPECT_EQ(failure, c.failure);
    if (c.storReply[0] == '1') {
      // Also holds in the row where RNTO is refused: the upload was complete and only the new name
      // failed.
      EXPECT_TRUE(received == report) << "the file arrived whole";
    }
  }
}

}  // namespace
