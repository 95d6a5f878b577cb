// The window's login, freshness check and download with the real client against a real FTP
// server on 127.0.0.1 (tests/retrieval/ftp_test_server.py, started by the test fixture; its
// port is in the file named by EA_FTP_SERVER_INFO).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/clock.h"
#include "platform/datetime.h"
#include "tests/retrieval/real_main.h"
#include "tests/retrieval/test_package.h"

namespace {

const char* kLanguage = kIntegrationLanguage;

// Returns 0 when no server can be found: the variable is unset, or the file can't be opened or
// doesn't begin with a number. A failed extraction leaves or stores 0, so the caller needs only
// one check.
int ServerPort() {
  const char* info = std::getenv("EA_FTP_SERVER_INFO");
  if (info == nullptr) return 0;
  std::ifstream in(info);
  int port = 0;
  in >> port;
  return port;
}

class FtpIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port = ServerPort();
    // A skip raised in SetUp keeps the test body from running, so each body may take the port as
    // set and a machine without the server reports skips, not failures.
    if (port == 0) GTEST_SKIP() << "EA_FTP_SERVER_INFO names no running test server";
  }
  // The extra text lands at the end, still inside [Shop]. It can therefore add keys to that
  // section or open a new one, and each of its lines needs its own CRLF.
  std::string Config(const std::string& user, const std::string& password,
                     const std::string& extra = "") const {
    return "[Shop]\r\nSectionName=Shop 1\r\nRemoteSystem=127.0.0.1:" + std::to_string(port) +
           "\r\nSystemUser=" + user + "\r\nSystemPassword=" + password + "\r\n" + extra;
  }
  int port = 0;
};

TEST_F(FtpIntegrationTest, WrongPasswordIsRefused) {
  RealMain m(Config("exchange", "wrong"), kLanguage);
  EXPECT_FALSE(m.Main().Authorize());
  ASSERT_EQ(m.Log().size(), 1u);
  // rfind with position 0 matches only at the start, so this is a prefix test. The wording after
  // the 530 code is left open.
  EXPECT_EQ(m.Log()[0].rfind("Login failed: Shop 1: 530 ", 0), 0u) << m.Log()[0];
  // The refused password must not leak into the log.
  EXPECT_EQ(m.Log()[0].find("wrong"), std::string::npos);
  EXPECT_FALSE(m.Main().IsOnline);
}

TEST_F(FtpIntegrationTest, ChangedPackageIsDownloadedThenUnchanged) {
  RealMain m(Config("exchange", "s3cret", "LastDownLoaded=01.01.2020 10:00:00\r\n"), kLanguage);
  const std::string local = m.dir.File("pkg.zip");
  WriteFileBytes(local, "the package before");
  ASSERT_TRUE(m.Main().Authorize());
  EXPECT_TRUE(m.Log().empty());

  m.Main().CompareDateTime("/out/pkg.zip", local);
  // One text serves two checks: the package's time in the window's date format prefixes the log
  // line and is stored as LastDownLoaded.
  const std::string date = DateTimeToText(PackageLocalTime(), m.forms);
  EXPECT_EQ(m.Log(), (std::vector<std::string>{date + " Downloading Shop 1  " + local}));
  EXPECT_TRUE(ReadFileBytes(local) == PackageBytes());
  EXPECT_FALSE(std::filesystem::exists(local + ".part"));
  EXPECT_TRUE(m.Main().ConfigIni->ReadBool("Shop", "NeedLoad", false));
  EXPECT_EQ(m.Main().ConfigIni->ReadString("Shop", "LastDownLoaded", ""), date);
  EXPECT_EQ(m.window.status.Text(), "Received 683Kb,total 683Kb");
  // The bar counts in the same kilobytes as the status text, so a finished download has its
  // position equal to its maximum, 683 of 683.
  EXPECT_EQ(m.window.progress.Max(), 683);
  EXPECT_EQ(m.window.progress.Position(), 683);
  EXPECT_GE(m.window.processMessagesCalls, 1);

  // The next run's login and check find the same package.
  ASSERT_TRUE(m.Main().Authorize());
  // The log keeps growing within one RealMain, so the second check's line is at index 1. The date
  // stored by the first check has replaced the 2020 one.
  m.Main().CompareDateTime("/out/pkg.zip", local);
  ASSERT_EQ(m.Log().size(), 2u);
  EXPECT_EQ(m.Log()[1], "No updates Shop 1");
  EXPECT_TRUE(m.boxes.errors.empty());
}

TEST_F(FtpIntegrationTest, MissingRemoteFileFailsTheDownloadAndKeepsThePackage) {
  RealMain m(Config("exchange", "s3cret"), kLanguage);
  const std::string local = m.dir.File("pkg.zip");
  WriteFileBytes(local, "the package before");
  ASSERT_TRUE(m.Main().Authorize());
  // Called directly, without the date comparison, so that the missing file is met by the download
  // itself.
  m.Main().DownloadFile("/out/missing.zip", local);
  ASSERT_EQ(m.Log().size(), 2u);
  EXPECT_EQ(m.Log()[1], "Download failed Shop 1: 550 No such file or directory.");
  EXPECT_EQ(ReadFileBytes(local), "the package before");
  EXPECT_FALSE(std::filesystem::exists(local + ".part"));
  // The default is false, so this holds whether the key is absent or written as false.
  EXPECT_FALSE(m.Main().ConfigIni->ReadBool("Shop", "NeedLoad", false));
}

TEST_F(FtpIntegrationTest, MdtmRefusedGivesNoAccessToUpdates) {
  RealMain m(Config("nomdtm", "s3cret"), kLanguage);
  const std::string local = m.dir.File("pkg.zip");
  ASSERT_TRUE(m.Main().Authorize());
  m.Main().CompareDateTime("/out/pkg.zip", local);
  // Comparing the whole log also proves that no download line was written after the refusal.
  EXPECT_EQ(m.Log(),
            (std::vector<std::string>{
                "No access to updates Shop 1: MDTM /out/pkg.zip: Command not implemented."}));
  EXPECT_FALSE(std::filesystem::exists(local));
}

}  // namespace

namespace {

// The folder the server serves, beside its info file.
std::string ServedRoot() {
  // Call this only from a test body: a std::string can't be built from null, and SetUp has already
  // skipped the test if the variable is unset.
  std::string info = std::getenv("EA_FTP_SERVER_INFO");
  // Cuts the last four characters and appends the folder name, so /srv/ftp/info gives
  // /srv/ftp/root. The path must end in "info".
  return info.substr(0, info.size() - std::string("info").size()) + "root";
}

// The run report's upload to [Report] against pyftpdlib: a head office that takes it, one that
// refuses STOR, one that refuses RNTO. A refusal is one line with the section and the server's
// reply, the least serious exit status, and no file, whole or partial, under the final name.
TEST_F(FtpIntegrationTest, RunReportIsUploadedWholeOrTheRefusalIsLogged) {
  // Each case has its own file name, so a report uploaded by one can't be mistaken for another's
  // in the existence check.
  const struct {
    const char* user;
    const char* file;
    std::string failure;  // empty: uploaded
  } cases[] = {
      {"reports", "/shop-1.json", ""},
      {"readonly", "/shop-2.json", "Run report not uploaded: [Report]: 550 "},
      {"norename", "/shop-3.json",
       "Run report not uploaded: [Report]: 550 Renaming is not allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    // Config ends with a line break, so [Report] starts a fresh section with its own login. The
    // shop keeps the exchange account while the report's account varies.
    RealMain m(Config("exchange", "s3cret") + "[Report]\r\nRemoteSystem=127.0.0.1:" +
                   std::to_string(port) + "\r\nSystemUser=" + c.user +
                   "\r\nSystemPassword=s3cret\r\nRemoteFile=" + c.file + "\r\n",
               kLanguage);
    // Filled by hand because the test calls the upload directly, with no shop cycle or Authorize
    // call before it.
    m.Main().Sections = m.Main().ConfigIni->ReadSections();
    m.Main().UploadRunReport();
    const std::string uploaded = ServedRoot() + "/reports" + c.file;
    ASSERT_EQ(m.Log().size(), 1u);
    if (c.failure.empty()) {
      EXPECT_EQ(m.Log()[0], std::string("Run report uploaded: ") + c.file);
      const std::string text = ReadFileBytes(uploaded);
      EXPECT_EQ(text.rfind("{\"version\":\"", 0), 0u) << text;
      EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << "one line, whole";
      EXPECT_NE(text.find("\"key\":\"Shop\",\"sectionName\":\"Shop 1\""), std::string::npos);
      // Both sections use this password, so one search covers the shop's and the report's.
      EXPECT_EQ(text.find("s3cret"), std::string::npos);
      EXPECT_EQ(m.Main().runStatus.Result(), RunResult::kSuccess);
    } else {
      EXPECT_EQ(m.Log()[0].rfind(c.failure, 0), 0u) << m.Log()[0];
      EXPECT_FALSE(std::filesystem::exists(uploaded));
      EXPECT_EQ(m.Main().runStatus.Result(), RunResult::kReportUploadFailed);
    }
    // Checked after both outcomes, since a refused upload must restore the section just as a
    // successful one does.
    EXPECT_EQ(m.Main().CurrentSection, "Shop") << "the cycle's section is given back";
  }
}

}  // namespace
