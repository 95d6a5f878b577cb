// Every failure line names its section and says why, in the words the administrator acts on and
// with the system's or the server's own text: the login, the download and its local file, with
// the real client against a scripted server on 127.0.0.1. The password never shows, not even
// where the server repeats it. (The TLS situations are in ftps_integration_test.cpp.)

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "platform/files.h"
#include "tests/retrieval/real_main.h"
#include "tests/retrieval/scripted_ftp_server.h"

namespace {

const char* kLanguage =
    "[ua]\r\n"
    "FTPAuthorizeError=Login failed:\r\n"
    "ErrorDownloading=Download failed\r\n"
    "Downloading=Downloading\r\n";

const char kPassword[] = "s3cret";
const char kMdtm[] = "20240305140709";

using Files = std::map<std::string, FtpSession::File>;

// One failure and the line it must leave in the log. With runsOut null the client keeps its
// patient time-outs; otherwise the named one is made to run out.
struct Situation {
  const char* what;
  ScriptedFtpServer::Script script;  // nullptr: nothing listens at the server's port
  // The failure line (the last of the log): its start, and a part that must come later in it.
  std::string start;
  // Empty means that the start of the line is all that is compared.
  std::string later = {};
  bool localPartIsAFolder = false;
  int FtpTimeouts::*runsOut = nullptr;
};

ScriptedFtpServer::Script Serving(const Files& files) {
  // The map is captured by value, because callers pass temporaries that are gone when the script
  // runs.
  return [files](FtpSession& s, int) {
    s.Login();
    s.Serve(files);
  };
}

TEST(FailureLines, APasswordIsMaskedWhereverItStandsAShortOneOnlyOnItsOwn) {
  struct Row {
    const char* text;
    const char* secret;
    const char* masked;
  };
  // A seven-character secret is masked inside other text too, and two in a row give two masks,
  // hence six asterisks. The two-character "ab" stays readable in "about" and is masked where it
  // stands alone.
  for (const Row& r :
       {Row{"530 secret1 is wrong", "secret1", "530 *** is wrong"},
        Row{"1cv8 config /psecret1 /dbase", "secret1", "1cv8 config /p*** /dbase"},
        Row{"user=u;pw=secret1secret1.", "secret1", "user=u;pw=******."},
        Row{"a bad answer about ab", "ab", "a bad answer about ***"}, Row{"ab", "ab", "***"}}) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(MaskSecrets(r.text, {r.secret}), r.masked);
  }
}

TEST(FailureLines, NameTheSectionAndTheReason) {
  const Situation situations[] = {
      {"nothing listens", nullptr,
       "Login failed: Shop 1: nothing answers at the server's address and port: check "
       "RemoteSystem (Cannot connect to 127.0.0.1"},
      {"wrong password, repeated by the server",
       [](FtpSession& s, int) {
         s.Say("220 Ready.");
         s.Expect("USER");
         s.Say("331 Password required.");
         // Checks that the client sent this very password, so the refusal below really repeats a
         // secret in use.
         s.Expect("PASS", kPassword);
         s.Say(std::string("530 Login incorrect: ") + kPassword + " is not the password.");
         s.ClientClosed(kClientCloseWaitMs);
       },
       "Login failed: Shop 1: 530 Login incorrect: *** is not the password."},
      {"missing file", Serving({}), "Download failed Shop 1: 550 Failed to open file."},
      {"local file cannot be created", Serving({{"/out/pkg.zip", {"PK package", kMdtm}}}),
       "Download failed Shop 1: the local file cannot be written (Cannot create file \"",
       "\": ", true},
      {"fewer bytes than the size", Serving({{"/out/pkg.zip", {"PK package", kMdtm, 1000}}}),
       "Download failed Shop 1: Connection closed after 10 of 1000 bytes."},
      {"server silent after RETR",
       [](FtpSession& s, int) {
         s.Login();
         s.Expect("SIZE");
         s.Say("213 1000");
         s.Expect("MDTM");
         s.Say(std::string("213 ") + kMdtm);
         s.AcceptPort();
         s.Expect("RETR");
         s.Say("150 Here it comes.");
         // Keeps the data connection open without a byte, so the wait that runs out is the one for
         // data, not the one for a connection.
         auto data = s.ConnectData();
         s.ClientClosed(kClientCloseWaitMs);
       },
       "Download failed Shop 1: no answer in time (Read timed out.)", "", false,
       &FtpTimeouts::transferMs},
  };
  for (const Situation& c : situations) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<ScriptedFtpServer> server;
    // Stays in use for the row without a script, where the connect itself must fail.
    int port = RefusingPort();
    if (c.script) {
      server = std::make_unique<ScriptedFtpServer>(c.script);
      port = server->Port();
    }
    RealMain m(
        "[General]\r\nLogFile=agent.log\r\n[Shop]\r\nSectionName=Shop 1\r\n"
        "RemoteSystem=127.0.0.1:" +
            std::to_string(port) + "\r\nSystemUser=exchange\r\nSystemPassword=" + kPassword +
            "\r\nFromFile=/out/pkg.zip\r\n",
        kLanguage, c.runsOut ? RunningOut(c.runsOut) : PatientTimeouts());
    const std::string local = m.dir.File("pkg.zip");
    // A folder at the path of the partial file makes creating that file fail with the system's own
    // error.
    if (c.localPartIsAFolder) std::filesystem::create_directory(PartialDownloadPath(local));
    // After a failed login no download is tried, so the last log line is still the login's.
    if (m.Main().Authorize()) m.Main().DownloadFile("/out/pkg.zip", local);
    // Closes the connection before Finish(), since the scripts wait for the client to go.
    m.ftp.QuitAndClose();
    if (server) {
      EXPECT_EQ(server->Finish(), "");
    }

    ASSERT_FALSE(m.Log().empty());
    const std::string line = m.Log().back();
    // rfind from position 0 can match there alone, so this is a test for a prefix.
    EXPECT_EQ(line.rfind(c.start, 0), 0u) << line;
    if (!c.later.empty()) {
      // The search begins behind the start, so a match inside the start does not count.
      EXPECT_NE(line.find(c.later, c.start.size()), std::string::npos) << line;
      // Requires more than two characters beyond both fixed parts: the path and the system's text
      // stand there.
      EXPECT_GT(line.size(), c.start.size() + c.later.size() + 2) << "the system's words";
    }
    const std::string file = ReadFileBytes(m.dir.File("agent.log"));
    EXPECT_NE(file.find(line), std::string::npos) << "the same line in LogFile";
    // Looks through the whole log file, since an earlier line could show the password as well as
    // the last one.
    EXPECT_EQ(file.find(kPassword), std::string::npos) << file;
  }
}

}  // namespace
