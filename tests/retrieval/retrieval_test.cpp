// Authorize, CompareDateTime and DownloadFile on fakes: what they log, show and record.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "platform/datetime.h"
#include "tests/fakes/fakes.h"

namespace {

// Drives TfMain against a fake FTP client that records its commands and serves files from a map. A
// test writes its ini section through Start, fills fake->ftp, logs in and then calls a check or a
// download. Results are read from the recorded commands, the log, the status text, the progress
// bar, the local files and the stored NeedLoad and LastDownLoaded values. Tests that compare whole
// command lists after a login clear the list first, so that only the step under test is in it.
const char* kLanguage =
    "[ua]\r\n"
    "CheckingFTPUserPassword=Checking login\r\n"
    "FTPAuthorizeError=Login failed:\r\n"
    "CheckUpdates=Checking updates\r\n"
    "NoUpdates=No updates\r\n"
    "NoAccessToUpdates=No access to updates\r\n"
    "Downloading=Downloading\r\n"
    "FTPReceived=Received\r\n"
    "FTPAllSize=total\r\n"
    "ErrorDownloading=Download failed\r\n"
    "DownloadNotRecorded=Received but not recorded:\r\n"
    "SkippedOffline=Skipped, offline:\r\n"
    "FTPRate=KiB/s\r\n"
    "FTPTimeLeft=left\r\n";

// The extra keys land in the same section, as no header stands before them. They can add keys but
// not override the fixed ones, because the first of two equal keys counts.
std::string Section(const std::string& name, const std::string& extra = "") {
  return "[" + name +
         "]\r\nSectionName=Shop 1\r\nRemoteSystem=ftp.example\r\nSystemUser=shop\r\n"
         "SystemPassword=pa55word\r\nFromFile=/out/pkg.zip\r\n" +
         extra;
}

TDateTime Moment(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
  return EncodeDateTime({y, mo, d, h, mi, s, ms});
}

class RetrievalTest : public ::testing::Test {
 protected:
  // Replaces the whole FakeMain, so a loop can call it per case and begin with a new log and
  // command list. References taken from the earlier fake end here.
  void Start(const std::string& config) {
    fake = std::make_unique<FakeMain>(config, kLanguage);
    fake->ftp.accounts["ftp.example"] = {"shop", "pa55word"};
    // What FormCreate binds; set here so these tests need nothing else of the start-up.
    Main().ConfigIni = std::make_unique<TIniFile>(fake->ConfigPath(), fake->forms);
    // The catalogue is bound by path, which lets ProgressTextsAreTakenOncePerTransfer change the
    // file while a transfer runs.
    Main().LanguageIni = std::make_unique<TIniFile>(fake->dir.File("language.ini"), fake->forms);
    Main().LangSection = "ua";
    Main().CurrentSection = "Shop";
  }
  TfMain& Main() { return fake->Main(); }
  // Returns a copy, so a reference to one of its entries must not outlive the statement.
  std::vector<std::string> Log() const { return fake->window.log.items; }
  std::string Status() const { return fake->window.status.Text(); }
  // Formats with the same regional forms as the program, so expected dates match whatever those
  // forms are.
  std::string Text(TDateTime value) const { return DateTimeToText(value, fake->forms); }
  std::string LocalPath() const { return fake->dir.File("pkg.zip"); }
  // Everything that any visible or stored record of the run holds.
  std::string EverythingShownOrStored() const {
    std::string all = Status();
    for (const auto& line : Log()) all += line;
    for (const auto& error : fake->boxes.errors) all += error;
    // config.ini is left out because the test itself writes the password there; anywhere else in
    // the folder it would be a leak.
    for (const auto& entry : std::filesystem::directory_iterator(fake->dir.Path()))
      if (entry.path().filename() != "config.ini") all += ReadFileBytes(entry.path().string());
    return all;
  }
  // The step most tests need before a check or download, since both do nothing while IsOnline is
  // false. A failed ASSERT leaves only this helper, not the test.
  void Online() {
    ASSERT_TRUE(Main().Authorize());
    Main().IsOnline = true;
  }

  std::unique_ptr<FakeMain> fake;
};

// --- Authorize ---

TEST_F(RetrievalTest, LoginOkLogsNothingAndKeepsTheStatus) {
  Start(Section("Shop"));
  EXPECT_TRUE(Main().Authorize());
  EXPECT_TRUE(Log().empty());
  EXPECT_EQ(Status(), "Checking login");
  // PASS is recorded without the password, and port 21 is the default for a RemoteSystem that
  // names none.
  EXPECT_EQ(fake->ftp.commands,
            (std::vector<std::string>{"CONNECT ftp.example:21", "USER shop", "PASS", "TYPE I"}));
}

TEST_F(RetrievalTest, EveryLoginEndsThePreviousConnectionFirst) {
  Start(Section("Shop"));
  ASSERT_TRUE(Main().Authorize());
  ASSERT_TRUE(Main().Authorize());
  const auto& c = fake->ftp.commands;
  // Four commands for the first login, one QUIT and four for the second make nine, so index 4 is
  // the QUIT and index 5 the new CONNECT.
  ASSERT_EQ(c.size(), 9u);
  EXPECT_EQ(c[4], "QUIT");
  EXPECT_EQ(c[5], "CONNECT ftp.example:21");
}

TEST_F(RetrievalTest, WrongPasswordLogsTheRefusalAndGoesOffline) {
  Start(Section("Shop"));
  // Changes the server's side, so the password in the configuration becomes the wrong one.
  fake->ftp.accounts["ftp.example"].password = "other";
  // Set beforehand, so the false checked below can only come from the failed login.
  Main().IsOnline = true;
  EXPECT_FALSE(Main().Authorize());
  EXPECT_EQ(Log(), (std::vector<std::string>{"Login failed: Shop 1: 530 Login incorrect."}));
  EXPECT_FALSE(Main().IsOnline);
  EXPECT_EQ(Status(), "Checking login");
  // Searches the status, log, error boxes and files, since the refusal could carry the password
  // into any of them.
  EXPECT_EQ(EverythingShownOrStored().find("pa55word"), std::string::npos);
}

TEST_F(RetrievalTest, MissingServerGivesOneFailureEntryWithItsOwnReason) {
  // The second section has no RemoteSystem, so the host is empty. Its header and its SectionName
  // differ, which shows that the log uses SectionName.
  Start(Section("Shop") + "[Empty]\r\nSectionName=Nothing\r\n");
  Main().CurrentSection = "Empty";
  EXPECT_FALSE(Main().Authorize());
  EXPECT_EQ(Log(), (std::vector<std::string>{"Login failed: Nothing: host not found"}));

  Main().CurrentSection = "Shop";
  EXPECT_TRUE(Main().Authorize());  // a later section still logs in...
  EXPECT_TRUE(Main().IsOnline);     // ...and shows that the network works
  Main().CurrentSection = "Empty";
  EXPECT_FALSE(Main().Authorize());
  // Not the "Goodbye." of the server before it: that server is not the one that failed.
  EXPECT_EQ(Log().back(), "Login failed: Nothing: host not found");
}

TEST_F(RetrievalTest, RemoteSystemMayNameAPort) {
  // A port counts only if the text after the colon is a whole number from 1 to 65535. Otherwise
  // the entire value is taken as the host and 21 is added, so "ftp.example:0" becomes
  // "ftp.example:0:21".
  const std::pair<const char*, const char*> cases[] = {
      {"ftp.example", "CONNECT ftp.example:21"},
      {"ftp.example:2121", "CONNECT ftp.example:2121"},
      {"10.0.0.5:65535", "CONNECT 10.0.0.5:65535"},
      {"ftp.example:", "CONNECT ftp.example::21"},
      {"ftp.example:0", "CONNECT ftp.example:0:21"},
      {"ftp.example:65536", "CONNECT ftp.example:65536:21"},
      {"ftp.example:21x", "CONNECT ftp.example:21x:21"},
      {"", "CONNECT :21"},
  };
  for (const auto& [remote, expected] : cases) {
    SCOPED_TRACE(remote);
    Start("[Shop]\r\nRemoteSystem=" + std::string(remote) + "\r\n");
    // The result is ignored: the section has no user and some hosts have no account, but the
    // CONNECT is recorded before the login can fail.
    Main().Authorize();
    ASSERT_FALSE(fake->ftp.commands.empty());
    EXPECT_EQ(fake->ftp.commands.front(), expected);
  }
}

// The section's way of speaking to its server, as the login hands it to the client; a value
// the program does not know fails the login before any connection, never as clear text.
TEST_F(RetrievalTest, SectionOptionsReachTheClientOrFailTheLogin) {
  const std::string pin = "AB:CD:EF";  // the client, not the login, reads the fingerprint
  // Only the value 1 turns passive mode on; "True" leaves it off. Security is matched without
  // regard to case. Implicit moves the default port from 21 to 990, but a port named in
  // RemoteSystem wins, as 2990 does. A certificate without an encrypted mode is an error, not a
  // setting to ignore.
  const struct {
    const char* keys;
    const char* connect;  // empty: no connection is made
    bool passive;
    FtpSecurity security;
    const char* failure;  // part of the log entry when the login fails
  } cases[] = {
      {"", "CONNECT ftp.example:21", false, FtpSecurity::None, ""},
      {"Passive=1\r\n", "CONNECT ftp.example:21", true, FtpSecurity::None, ""},
      {"Passive=True\r\n", "CONNECT ftp.example:21", false, FtpSecurity::None, ""},
      {"Security=none\r\n", "CONNECT ftp.example:21", false, FtpSecurity::None, ""},
      {"Security=explicit\r\nPassive=1\r\n", "CONNECT ftp.example:21", true, FtpSecurity::Explicit,
       ""},
      {"Security=Implicit\r\n", "CONNECT ftp.example:990", false, FtpSecurity::Implicit, ""},
      {"Security=implicit\r\nRemoteSystem=ftp.example:2990\r\n", "CONNECT ftp.example:2990", false,
       FtpSecurity::Implicit, ""},
      {"Security=tls\r\n", "", false, FtpSecurity::None,
       "Login failed: Shop 1: Unknown Security value \"tls\": use none, explicit or implicit."},
      {"ServerCertificate=AB:CD\r\n", "", false, FtpSecurity::None,
       "Login failed: Shop 1: ServerCertificate is set, but Security is neither explicit nor "
       "implicit."},
  };
  for (const auto& c : cases) {
    // The substr(8) below cuts the 8 characters of "[Shop]\r\n" from Section's text, so the case's
    // keys and the usual ones share a single header.
    SCOPED_TRACE(c.keys);
    // The case's keys come first: of a key given twice, the first counts.
    Start("[Shop]\r\n" + std::string(c.keys) + Section("Shop").substr(8));
    const bool loggedIn = Main().Authorize();
    // A configuration error must show before the first command, so the list has to be empty and
    // not merely lack a successful login.
    if (*c.failure != '\0') {
      EXPECT_FALSE(loggedIn);
      EXPECT_TRUE(fake->ftp.commands.empty());
      EXPECT_EQ(Log(), (std::vector<std::string>{c.failure}));
      EXPECT_FALSE(Main().IsOnline);
      continue;
    }
    EXPECT_TRUE(loggedIn);
    ASSERT_FALSE(fake->ftp.commands.empty());
    EXPECT_EQ(fake->ftp.commands.front(), c.connect);
    EXPECT_EQ(fake->ftp.lastOptions.passive, c.passive);
    EXPECT_EQ(fake->ftp.lastOptions.security, c.security);
  }
  // The key that failed the login without Security is accepted once the mode is explicit, and its
  // value reaches the client unchanged.
  Start(Section("Shop", "Security=explicit\r\nServerCertificate=" + pin + "\r\n"));
  EXPECT_TRUE(Main().Authorize());
  EXPECT_EQ(fake->ftp.lastOptions.serverCertificate, pin);
}

// --- CompareDateTime ---

struct FreshnessCase {
  const char* name;
  DateTimeParts remote;  // year 0: MDTM refused
  DateTimeParts stored;  // year 0: nothing stored
  bool downloads;
  // Rows that download leave it empty, as their log is not compared.
  const char* logEntry;  // when nothing is downloaded
};

// The year alone marks an absent date; ValueOf turns it into 0.
constexpr DateTimeParts kNone{0};
constexpr DateTimeParts kPackageTime{2024, 3, 5, 14, 7, 9, 0};

// Year 0 never reaches EncodeDateTime. The result 0 stands for no date, and the fake server
// refuses MDTM for a file that carries it.
TDateTime ValueOf(const DateTimeParts& parts) {
  return parts.year == 0 ? 0 : EncodeDateTime(parts);
}

// GoogleTest finds this by argument-dependent lookup, so it has to share the namespace of
// FreshnessCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const FreshnessCase& c, std::ostream* os) { *os << c.name; }

class FreshnessTest : public RetrievalTest, public ::testing::WithParamInterface<FreshnessCase> {};

// Text comparison means whole seconds: 14:07:09.800 and 14:07:09.100 count as the same time, while
// 14:07:10 is a change.
TEST_P(FreshnessTest, ComparesTheTwoTimesAsText) {
  const auto& p = GetParam();
  Start(Section("Shop"));
  // With nothing stored the key stays absent, which is a different case from a stored zero date.
  if (p.stored.year != 0)
    Main().ConfigIni->WriteDateTime("Shop", "LastDownLoaded", ValueOf(p.stored));
  fake->ftp.files["/out/pkg.zip"] = {"PK-new-package", ValueOf(p.remote)};
  Online();
  // Drops the login's commands, so the front of the list is the check's own first query.
  fake->ftp.commands.clear();

  Main().CompareDateTime("/out/pkg.zip", LocalPath());
  const auto& c = fake->ftp.commands;
  // RETR is the sign of a download, as MDTM is sent in both outcomes.
  const bool retrieved = std::find(c.begin(), c.end(), "RETR /out/pkg.zip") != c.end();
  EXPECT_EQ(retrieved, p.downloads);
  if (p.downloads) {
    EXPECT_EQ(ReadFileBytes(LocalPath()), "PK-new-package");
    EXPECT_EQ(c.front(), "MDTM /out/pkg.zip");
  } else {
    EXPECT_EQ(Log(), (std::vector<std::string>{p.logEntry}));
    // Even without a download the date is asked for twice, and nothing else is sent.
    EXPECT_EQ(c, (std::vector<std::string>{"MDTM /out/pkg.zip", "MDTM /out/pkg.zip"}));
    EXPECT_EQ(Status(), "Checking updates");
  }
}

// Any difference leads to a download, even an older date on the server. A refused MDTM counts as
// date 0: it differs from a stored date and so downloads, but with nothing stored the two are
// equal and the entry about missing access is logged instead. The names become part of the test
// names, so they must be unique and hold no blanks.
INSTANTIATE_TEST_SUITE_P(
    Cases, FreshnessTest,
    ::testing::Values(
        FreshnessCase{"NothingStored", kPackageTime, kNone, true, ""},
        FreshnessCase{"Unchanged", kPackageTime, kPackageTime, false, "No updates Shop 1"},
        FreshnessCase{"DiffersInMillisecondsOnly",
                      {2024, 3, 5, 14, 7, 9, 800},
                      {2024, 3, 5, 14, 7, 9, 100},
                      false,
                      "No updates Shop 1"},
        FreshnessCase{"Midnight",
                      {2024, 3, 5, 0, 0, 0, 0},
                      {2024, 3, 5, 0, 0, 0, 0},
                      false,
                      "No updates Shop 1"},
        FreshnessCase{"Newer", {2024, 3, 5, 14, 7, 10, 0}, kPackageTime, true, ""},
        FreshnessCase{
            "OlderIsDownloadedAllTheSame", {2023, 1, 1, 8, 0, 0, 0}, kPackageTime, true, ""},
        FreshnessCase{"MdtmRefusedNothingStored", kNone, kNone, false,
                      "No access to updates Shop 1: MDTM /out/pkg.zip: Could not get file time."},
        FreshnessCase{"MdtmRefusedWithAStoredDate", kNone, kPackageTime, true, ""}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(RetrievalTest, UnreadableStoredDateCountsAsNone) {
  // The text cannot be parsed as a date. The check must neither raise nor take the package for
  // unchanged.
  Start(Section("Shop", "LastDownLoaded=yesterday\r\n"));
  fake->ftp.files["/out/pkg.zip"] = {"PK", Moment(2024, 3, 5, 14, 7, 9)};
  Online();
  Main().CompareDateTime("/out/pkg.zip", LocalPath());
  EXPECT_EQ(ReadFileBytes(LocalPath()), "PK");
}

TEST_F(RetrievalTest, EmptySectionNameLeavesTheBlankBeforeTheReason) {
  // Written out by hand because Section always adds a SectionName.
  Start("[Shop]\r\nRemoteSystem=ftp.example\r\nSystemUser=shop\r\nSystemPassword=pa55word\r\n");
  // Date 0 makes the fake refuse MDTM, and with nothing stored that leads to the entry about
  // missing access.
  fake->ftp.files["/out/pkg.zip"] = {"PK", 0};
  Online();
  Main().CompareDateTime("/out/pkg.zip", LocalPath());
  EXPECT_EQ(Log(), (std::vector<std::string>{
                       "No access to updates : MDTM /out/pkg.zip: Could not get file time."}));
}

TEST_F(RetrievalTest, OfflineCheckAndDownloadDoNothing) {
  Start(Section("Shop"));
  fake->ftp.files["/out/pkg.zip"] = {"PK", Moment(2024, 3, 5, 14, 7, 9)};
  // Logs in for real before going offline, so a connection exists and only the flag can hold the
  // steps back.
  ASSERT_TRUE(Main().Authorize());
  Main().IsOnline = false;
  fake->ftp.commands.clear();
  // A value other than 0, since a download that began would move the bar and thereby show itself.
  fake->window.progress.SetPosition(7);
  fake->window.status.SetText("before");
  Main().CompareDateTime("/out/pkg.zip", LocalPath());
  Main().DownloadFile("/out/pkg.zip", LocalPath());
  EXPECT_TRUE(fake->ftp.commands.empty());
  // Left out, never silently: the check says so with the section's name.
  EXPECT_EQ(Log(), (std::vector<std::string>{"Skipped, offline: Shop 1"}));
  EXPECT_EQ(Status(), "before");
  EXPECT_EQ(fake->window.progress.Position(), 7);
}

// --- DownloadFile ---

TEST_F(RetrievalTest, CompleteDownloadRecordsAndShowsEverything) {
  Start(Section("Shop"));
  const TDateTime date = Moment(2024, 3, 5, 14, 7, 9);
  const std::string content(5000, 'z');
  fake->ftp.files["/out/pkg.zip"] = {content, date};
  WriteFileBytes(LocalPath(), "previous package, longer than the new one? no: shorter");
  Online();
  fake->ftp.commands.clear();

  Main().DownloadFile("/out/pkg.zip", LocalPath());
  // Two blanks separate the section name from the path.
  EXPECT_EQ(Log(), (std::vector<std::string>{Text(date) + " Downloading Shop 1  " + LocalPath()}));
  EXPECT_TRUE(ReadFileBytes(LocalPath()) == content);
  EXPECT_FALSE(std::filesystem::exists(LocalPath() + ".part"));
  // NeedLoad marks the package as waiting to be loaded.
  EXPECT_TRUE(Main().ConfigIni->ReadBool("Shop", "NeedLoad", false));
  EXPECT_EQ(Main().ConfigIni->ReadString("Shop", "LastDownLoaded", "none"), Text(date));
  // 5000 bytes are 4.88 KiB, and the remainder is dropped, so both figures and the bar's maximum
  // are 4.
  EXPECT_EQ(Status(), "Received 4Kb,total 4Kb");
  EXPECT_EQ(fake->window.progress.Min(), 0);
  EXPECT_EQ(fake->window.progress.Max(), 4);
  EXPECT_EQ(fake->window.progress.Position(), 4);
  // The date is asked for again after the transfer, which shows whether the package changed on the
  // server meanwhile.
  EXPECT_EQ(fake->ftp.commands,
            (std::vector<std::string>{"SIZE /out/pkg.zip", "MDTM /out/pkg.zip", "RETR /out/pkg.zip",
                                      "MDTM /out/pkg.zip"}));
}

// A size that is unknown or below 1 KiB gives a total and a bar maximum of 0. The transfer has to
// cope with that range: 9 KiB and 5 bytes show as 9 of 0, and 1023 bytes as 0 of 0.
TEST_F(RetrievalTest, SizeRefusedAndTinyPackagesCountAgainstZero) {
  const struct {
    size_t bytes;
    bool sizeKnown;
    const char* status;
  } cases[] = {{9 * 1024 + 5, false, "Received 9Kb,total 0Kb"},
               {1023, true, "Received 0Kb,total 0Kb"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    Start(Section("Shop"));
    fake->ftp.files["/out/pkg.zip"] = {std::string(c.bytes, 'q'), Moment(2024, 3, 5, 1, 2, 3),
                                       c.sizeKnown};
    Online();
    Main().DownloadFile("/out/pkg.zip", LocalPath());
    EXPECT_EQ(Status(), c.status);
    EXPECT_EQ(fake->window.progress.Max(), 0);
    // Rounding concerns the display only; the file has its exact length.
    EXPECT_EQ(ReadFileBytes(LocalPath()).size(), c.bytes);
  }
}

TEST_F(RetrievalTest, MdtmRefusedRecordsTheZeroDateText) {
  Start(Section("Shop"));
  fake->ftp.files["/out/pkg.zip"] = {"PK", 0};
  Online();
  // Called directly, so the check that would have refused a package without a date is passed by.
  // The download goes through and stores the text of date 0.
  Main().DownloadFile("/out/pkg.zip", LocalPath());
  ASSERT_EQ(Log().size(), 1u);
  EXPECT_EQ(Log()[0], Text(0) + " Downloading Shop 1  " + LocalPath());
  EXPECT_EQ(Main().ConfigIni->ReadString("Shop", "LastDownLoaded", "none"), Text(0));
  EXPECT_TRUE(Main().ConfigIni->ReadBool("Shop", "NeedLoad", false));
}

TEST_F(RetrievalTest, EmptySectionNameLeavesThreeBlanks) {
  Start("[Shop]\r\nRemoteSystem=ftp.example\r\nSystemUser=shop\r\nSystemPassword=pa55word\r\n");
  fake->ftp.files["/out/pkg.zip"] = {"PK", Moment(2024, 3, 5, 1, 2, 3)};
  Online();
  Main().DownloadFile("/out/pkg.zip", LocalPath());
  // With an empty name, the blank before it and the two after it run together.
  EXPECT_EQ(Log().at(0), Text(Moment(2024, 3, 5, 1, 2, 3)) + " Downloading   " + LocalPath());
}

TEST_F(RetrievalTest, FailedTransferKeepsThePreviousPackageWaiting) {
  // Whether a package was already waiting must not change through a failure, so both states are
  // tried.
  for (bool pending : {true, false}) {
    SCOPED_TRACE(pending);
    Start(Section("Shop", pending ? "NeedLoad=1\r\nLastDownLoaded=01.02.2024 10:00:00\r\n"
                                  : "LastDownLoaded=01.02.2024 10:00:00\r\n"));
    fake->ftp.files["/out/pkg.zip"] = {std::string(9000, 'n'), Moment(2024, 3, 5, 1, 2, 3)};
    // Makes RETR itself fail, after the log entry for the start has been written.
    fake->ftp.files["/out/pkg.zip"].failRetrieve = true;
    WriteFileBytes(LocalPath(), "previous package");
    Online();
    Main().DownloadFile("/out/pkg.zip", LocalPath());

    EXPECT_EQ(ReadFileBytes(LocalPath()), "previous package");
    EXPECT_FALSE(std::filesystem::exists(LocalPath() + ".part"));
    // The entry for the start of the download stays, and the failure follows as a second one.
    ASSERT_EQ(Log().size(), 2u);
    EXPECT_EQ(Log()[1], "Download failed Shop 1: 426 transfer aborted");
    EXPECT_EQ(Status(), "Download failed");
    EXPECT_EQ(fake->window.progress.Position(), 0);
    // A pending package stays pending, so the previous one is still loaded; a failure must not
    // mark it as new either.
    EXPECT_EQ(Main().ConfigIni->ReadBool("Shop", "NeedLoad", false), pending);
    // The old date stays, so the next check still finds the server's package different and tries
    // again.
    EXPECT_EQ(Main().ConfigIni->ReadString("Shop", "LastDownLoaded", ""), "01.02.2024 10:00:00");
    EXPECT_TRUE(fake->boxes.errors.empty());
  }
}

TEST_F(RetrievalTest, RetrRefusedOrLocalFolderMissingIsADownloadError) {
  for (bool folderMissing : {false, true}) {
    SCOPED_TRACE(folderMissing);
    Start(Section("Shop"));
    // Without this entry the server has no such file, which is the refused RETR. With it, only the
    // missing local folder can fail.
    if (folderMissing) fake->ftp.files["/out/pkg.zip"] = {"PK", Moment(2024, 3, 5, 1, 2, 3)};
    Online();
    const std::string local = folderMissing ? fake->dir.File("no/such/pkg.zip") : LocalPath();
    Main().DownloadFile("/out/pkg.zip", local);
    ASSERT_EQ(Log().size(), 2u);
    // The reason names the .part file, as that is what the download opens for writing.
    EXPECT_EQ(Log()[1], folderMissing ? "Download failed Shop 1: cannot write " + local + ".part"
                                      : "Download failed Shop 1: 550 no such file");
    EXPECT_FALSE(Main().ConfigIni->ReadBool("Shop", "NeedLoad", false));
    // No date may be stored, or the next check would take the package for already downloaded.
    EXPECT_EQ(Main().ConfigIni->ReadString("Shop", "LastDownLoaded", "none"), "none");
  }
}

TEST_F(RetrievalTest, PackageBecomesTheLocalFileOnlyOnceComplete) {
  Start(Section("Shop"));
  fake->ftp.files["/out/pkg.zip"] = {std::string(8192, 'n'), Moment(2024, 3, 5, 1, 2, 3)};
  WriteFileBytes(LocalPath(), "previous package");
  Online();
  std::vector<std::string> seenDuringTransfer;
  // Runs whenever the window handles messages during the download, which is the moment to look at
  // the local file from outside.
  fake->window.onProcessMessages = [&] {
    seenDuringTransfer.push_back(ReadFileBytes(LocalPath()));
  };
  Main().DownloadFile("/out/pkg.zip", LocalPath());
  // Without at least one look, the loop below would pass without checking anything.
  ASSERT_FALSE(seenDuringTransfer.empty());
  // Even the last repaint comes before the finished file takes the place of the old one.
  for (const auto& seen : seenDuringTransfer) EXPECT_EQ(seen, "previous package");
  EXPECT_EQ(ReadFileBytes(LocalPath()), std::string(8192, 'n'));
}

TEST_F(RetrievalTest, RepaintIsThrottledButEndsOnTheFinalValues) {
  Start(Section("Shop"));
  // 3000 blocks of 1 KiB each, so block number and KiB figure agree. The last check allows fewer
  // than 3000 / 4 = 750 repaints.
  const int blocks = 3000;
  fake->ftp.files["/out/pkg.zip"] = {std::string(blocks * 1024, 'b'), Moment(2024, 3, 5, 1, 2, 3)};
  fake->ftp.blockSize = 1024;
  Online();
  using Clock = std::chrono::steady_clock;
  // One time and one text per repaint. The distance check leaves out the final repaint, which may
  // follow sooner because the end values must be shown.
  std::vector<Clock::time_point> repaints;
  std::vector<std::string> shown;
  fake->window.onProcessMessages = [&] {
    repaints.push_back(Clock::now());
    shown.push_back(Status() + "|" + std::to_string(fake->window.progress.Position()));
  };
  Main().DownloadFile("/out/pkg.zip", LocalPath());

  ASSERT_FALSE(repaints.empty());
  // The first block is painted at once and does not wait for the interval.
  EXPECT_EQ(shown.front(), "Received 1Kb,total 3000Kb|1");
  EXPECT_EQ(shown.back(), "Received 3000Kb,total 3000Kb|3000");
  // Between the first and the final repaint, repaints keep their distance.
  for (size_t i = 1; i + 1 < repaints.size(); ++i)
    EXPECT_GE(repaints[i] - repaints[i - 1], std::chrono::milliseconds(45));
  // Every block is still counted...
  EXPECT_EQ(Status(), "Received 3000Kb,total 3000Kb");
  // ...but the window is not repainted for each of them.
  EXPECT_LT(repaints.size(), static_cast<size_t>(blocks / 4));
}

// A package arrives in thousands of blocks; the catalog is a file. Its texts are taken when the
// transfer starts: a catalog changed meanwhile shows from the next transfer on.
TEST_F(RetrievalTest, ProgressTextsAreTakenOncePerTransfer) {
  Start(Section("Shop"));
  fake->ftp.files["/out/pkg.zip"] = {std::string(300 * 1024, 'c'), Moment(2024, 3, 5, 1, 2, 3)};
  fake->ftp.blockSize = 1024;
  Online();
  std::string changed = kLanguage;
  // The lengths 20 and 16 are those of the searched texts "FTPReceived=Received" and
  // "FTPAllSize=total"; a changed catalogue text needs its number changed too.
  changed.replace(changed.find("FTPReceived=Received"), 20, "FTPReceived=Got");
  changed.replace(changed.find("FTPAllSize=total"), 16, "FTPAllSize=of");
  // Rewrites the catalogue from the first repaint on, while most blocks are still to come.
  fake->window.onProcessMessages = [&] { WriteFileBytes(fake->dir.File("language.ini"), changed); };
  Main().DownloadFile("/out/pkg.zip", LocalPath());
  EXPECT_EQ(Status(), "Received 300Kb,total 300Kb");

  // The same transfer again now starts with the changed file, so the new words appear.
  Main().DownloadFile("/out/pkg.zip", LocalPath());
  EXPECT_EQ(Status(), "Got 300Kb,of 300Kb");
}

TEST_F(RetrievalTest, ReceivedAmountBeyondTheKiBRangeRaises) {
  Start(Section("Shop"));
  // 2^41 bytes are 2^31 KiB, one more than an int can hold. One byte less rounds down to 2^31 - 1,
  // which still fits.
  EXPECT_THROW(Main().IdFTPWork(int64_t{1} << 41), std::runtime_error);
  EXPECT_NO_THROW(Main().IdFTPWork((int64_t{1} << 41) - 1));
}

}  // namespace

namespace {

TEST_F(RetrievalTest, NewExecutableComesWithItsSignatureOverTheSameConnection) {
  Start(Section("AutoUpdate"));
  // The section's name is what makes DownloadFile fetch a signature as well.
  Main().CurrentSection = "AutoUpdate";
  const std::string exe = fake->dir.File("exchange-agent.updated");
  fake->ftp.files["/out/pkg.zip"] = {std::string(3000, 'e'), Moment(2024, 3, 5, 1, 2, 3)};
  fake->ftp.files["/out/pkg.zip.sig"] = {std::string(64, 's'), Moment(2024, 3, 5, 1, 2, 4)};
  // An older signature is in place, so the check below shows that it is replaced and not merely
  // created.
  WriteFileBytes(exe + ".sig", "signature of an earlier release");
  Online();
  fake->ftp.commands.clear();
  Main().DownloadFile("/out/pkg.zip", exe);

  // Both transfers share one entry, since the signature is no download of its own to the user.
  EXPECT_EQ(Log().size(), 1u);
  EXPECT_EQ(ReadFileBytes(exe), std::string(3000, 'e'));
  EXPECT_EQ(ReadFileBytes(exe + ".sig"), std::string(64, 's'));
  EXPECT_FALSE(std::filesystem::exists(exe + ".sig.part"));
  EXPECT_TRUE(Main().ConfigIni->ReadBool("AutoUpdate", "NeedLoad", false));
  // The stored date is the executable's, 1:02:03, and not the signature's, which is a second
  // later.
  EXPECT_EQ(Main().ConfigIni->ReadString("AutoUpdate", "LastDownLoaded", ""),
            Text(Moment(2024, 3, 5, 1, 2, 3)));
  // The signature's transfer does not show: the window ends on the executable's values.
  EXPECT_EQ(Status(), "Received 2Kb,total 2Kb");
  EXPECT_EQ(fake->window.progress.Position(), 2);
  // The signature is fetched before the second MDTM, so the closing date query comes after both
  // transfers. There is no SIZE or MDTM for the signature itself.
  EXPECT_EQ(fake->ftp.commands,
            (std::vector<std::string>{"SIZE /out/pkg.zip", "MDTM /out/pkg.zip", "RETR /out/pkg.zip",
                                      "RETR /out/pkg.zip.sig", "MDTM /out/pkg.zip"}));

  // Progress and completion reach the window again afterwards.
  Main().CurrentSection = "Shop";
  // The display was silenced for the signature; a further download on the same window shows that
  // this was undone.
  Main().DownloadFile("/out/pkg.zip", LocalPath());
  EXPECT_TRUE(Main().ConfigIni->ReadBool("Shop", "NeedLoad", false));
  EXPECT_EQ(Status(), "Received 2Kb,total 2Kb");
  // The list still holds the commands of the first download, so a count of 1 means the second one
  // asked for no signature.
  EXPECT_EQ(
      std::count(fake->ftp.commands.begin(), fake->ftp.commands.end(), "RETR /out/pkg.zip.sig"),
      1);  // only for [AutoUpdate]
}

TEST_F(RetrievalTest, MissingSignatureFailsTheDownloadAndKeepsTheEarlierRelease) {
  for (bool pending : {false, true}) {
    SCOPED_TRACE(pending);
    Start(Section("AutoUpdate", pending ? "NeedLoad=1\r\n" : ""));
    Main().CurrentSection = "AutoUpdate";
    const std::string exe = fake->dir.File("exchange-agent.updated");
    // Only the executable is on the server, so its transfer succeeds and the signature's RETR is
    // refused.
    fake->ftp.files["/out/pkg.zip"] = {std::string(3000, 'e'), Moment(2024, 3, 5, 1, 2, 3)};
    WriteFileBytes(exe, "earlier release");
    WriteFileBytes(exe + ".sig", "signature of the earlier release");
    Online();
    Main().DownloadFile("/out/pkg.zip", exe);

    ASSERT_EQ(Log().size(), 2u);
    // The reason is that of the signature, though the log has no other hint of a second transfer.
    EXPECT_EQ(Log()[1], "Download failed Shop 1: 550 no such file");
    // The earlier pair stays as it was: a pending one is still installed as it came.
    EXPECT_EQ(ReadFileBytes(exe), "earlier release");
    EXPECT_EQ(ReadFileBytes(exe + ".sig"), "signature of the earlier release");
    // The executable was received in full, but without its signature it is not kept for a later
    // attempt.
    EXPECT_FALSE(std::filesystem::exists(exe + ".part"));
    EXPECT_FALSE(std::filesystem::exists(exe + ".sig.part"));
    EXPECT_EQ(Main().ConfigIni->ReadBool("AutoUpdate", "NeedLoad", false), pending);
    // Tried again on the next run: the date of this release is not recorded.
    EXPECT_EQ(Main().ConfigIni->ReadString("AutoUpdate", "LastDownLoaded", "none"), "none");
  }
}

TEST_F(RetrievalTest, PackageInPlaceButConfigUnwritableIsNoFailedDownload) {
  Start(Section("Shop"));
  fake->ftp.files["/out/pkg.zip"] = {std::string(5000, 'n'), Moment(2024, 3, 5, 1, 2, 3)};
  WriteFileBytes(LocalPath(), "previous package");
  // Has to come before the configuration is exchanged, because the login reads the server and
  // account from it.
  Online();
  // A configuration that can be read but not written (its folder is gone, say).
  Main().ConfigIni =
      std::make_unique<TIniFile>(fake->dir.File("gone") + "/config.ini", fake->forms);
  Main().DownloadFile("/out/pkg.zip", LocalPath());

  // The new package replaces the old one although recording the download fails afterwards.
  EXPECT_EQ(ReadFileBytes(LocalPath()), std::string(5000, 'n'));
  ASSERT_EQ(Log().size(), 2u);
  // The exchanged configuration has no SectionName to read, so nothing stands between the two
  // colons. Only the start is compared, as the rest names a path.
  EXPECT_EQ(Log()[1].rfind("Received but not recorded: : Unable to write to ", 0), 0u) << Log()[1];
  EXPECT_EQ(Status(), "Received but not recorded: ");
  // The failed write is reported in the log and the status alone, without a message box.
  EXPECT_TRUE(fake->boxes.errors.empty());
}

}  // namespace

namespace {

// A slow line: each block takes 150 ms. The rate and the time left join the KiB figures once
// the transfer has run a second, and go again when it is complete.
TEST_F(RetrievalTest, StatusLineShowsTheRateAndTheTimeLeftWhileTheTransferRuns) {
  Start(Section("Shop"));
  fake->ftp.files["/out/pkg.zip"] = {std::string(12 * 1024, 'r'), Moment(2024, 3, 5, 1, 2, 3)};
  fake->ftp.blockSize = 1024;
  Online();
  std::vector<std::string> shown;
  fake->window.onProcessMessages = [&] {
    shown.push_back(Status());
    // Slows the transfer from inside the repaint. 150 ms is longer than the repaint interval, so
    // each of the 12 blocks is painted.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  };
  Main().DownloadFile("/out/pkg.zip", LocalPath());
  // ASSERT, since the checks below read the list by index.
  ASSERT_EQ(shown.size(), 12u);
  EXPECT_EQ(shown.front(), "Received 1Kb,total 12Kb");
  // Two blanks precede the rate, which may carry one decimal; the time left is minutes and
  // two-digit seconds.
  const std::regex running(R"(Received (\d+)Kb,total 12Kb  \d+(\.\d)? KiB/s, left \d+:\d\d)");
  std::smatch match;
  // Index 10 is the eleventh block. Ten pauses of 150 ms lie before it, so 1.5 s have passed and
  // the rate is shown.
  ASSERT_TRUE(std::regex_match(shown[10], match, running)) << shown[10];
  EXPECT_EQ(match[1], "11");
  // The last report has nothing left to wait for.
  EXPECT_TRUE(std::regex_match(shown.back(), std::regex(R"(Received 12Kb,total 12Kb  \S+ KiB/s)")))
      << shown.back();
  // Completion writes the plain figures once more without a repaint of its own, so this text is
  // not in the list.
  EXPECT_EQ(Status(), "Received 12Kb,total 12Kb");
}

TEST_F(RetrievalTest, MaxRateOfTheSectionWinsOverGeneralsAndZeroMeansNone) {
  // MaxRate is in KiB per second and the client takes bytes, so 64 becomes 65536. A section's 0 is
  // a setting of its own and lifts the general limit, unlike an absent key. A negative value
  // counts as no limit.
  const struct {
    const char* general;
    const char* section;
    int64_t bytesPerSecond;
  } cases[] = {
      {"", "", 0},
      {"MaxRate=64\r\n", "", 64 * 1024},
      {"MaxRate=64\r\n", "MaxRate=8\r\n", 8 * 1024},
      {"MaxRate=64\r\n", "MaxRate=0\r\n", 0},  // this section's downloads are not held
      {"", "MaxRate=-5\r\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.general) + "|" + c.section);
    Start(std::string("[General]\r\n") + c.general + Section("Shop", c.section));
    fake->ftp.files["/out/pkg.zip"] = {"package", Moment(2024, 3, 5, 1, 2, 3)};
    // A value no row expects, so an expected 0 proves that the download set the limit and did not
    // just leave it alone.
    fake->ftp.rateLimit = -1;
    Online();
    Main().DownloadFile("/out/pkg.zip", LocalPath());
    EXPECT_EQ(fake->ftp.rateLimit, c.bytesPerSecond);
  }
}

}  // namespace
