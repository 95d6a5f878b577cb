// CheckFiles: the download pass, the self-update step and the load pass with its confirmation.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/files.h"
#include "platform/program_path.h"
#include "platform/replacement_script.h"
#include "selfupdate/packaged_install.h"
#include "tests/cycle/cycle_fixture.h"
#include "tests/selfupdate/test_signing.h"

namespace {

using Strings = std::vector<std::string>;

class UpdateCycleTest : public ::testing::Test, public CycleFixture {
 protected:
  void Run() {
    fake.Main().IsOnline = true;  // as the watch leaves it just before the cycle
    fake.Main().CheckFiles();
  }
  bool Logged(const std::string& line) const {
    const Strings& items = fake.window.log.items;
    return std::find(items.begin(), items.end(), line) != items.end();
  }
};

TEST_F(UpdateCycleTest, OnlyGeneralDoesNothingButSetTheStatus) {
  Configure({});
  Run();
  EXPECT_TRUE(fake.ftp.commands.empty());
  EXPECT_EQ(fake.window.status.Text(), "Start loading");
  EXPECT_TRUE(fake.processes.started.empty());
  EXPECT_TRUE(fake.processes.scripts.empty());
  EXPECT_EQ(fake.Main().CurrentSection, "General");
}

TEST_F(UpdateCycleTest, DownloadsWhatChangedThenLoadsEveryPendingSectionInOrder) {
  Configure({{"A", ""}, {"B", "LastDownLoaded=02.01.2026 3:04:05\r\n"}, {"C", "NeedLoad=1\r\n"}});
  Serve("A", PackageDate(3));
  Serve("B", PackageDate(3));  // unchanged since the last download
  Run();

  EXPECT_EQ(Conversation(), (Strings{"CONNECT A.example:21", "RETR /out/A.zip",
                                     "CONNECT B.example:21", "CONNECT C.example:21"}));
  EXPECT_TRUE(Asked("B"));
  EXPECT_EQ(ReadFileBytes(Package("A")), "package");
  EXPECT_FALSE(FileExists(Package("B")));
  // C's package waits from an earlier run: loaded although its server could not be reached.
  EXPECT_EQ(Loaded(), (Strings{"A", "C"}));
  EXPECT_TRUE(fake.boxes.confirmations.empty());
  EXPECT_EQ(fake.Main().CurrentSection, "C");
}

TEST_F(UpdateCycleTest, OneFailedLoginSilencesNoOtherSection) {
  Configure({{"A", "NeedLoad=1\r\n"}, {"B", ""}, {"C", "NeedLoad=1\r\n"}});
  fake.ftp.accounts["A.example"] = {"u", "other password"};
  Serve("B", PackageDate(4));
  Serve("C", PackageDate(4));
  Run();

  // The logins of B and C show that the network works: both are checked and downloaded.
  EXPECT_EQ(Conversation(),
            (Strings{"CONNECT A.example:21", "CONNECT B.example:21", "RETR /out/B.zip",
                     "CONNECT C.example:21", "RETR /out/C.zip"}));
  EXPECT_TRUE(Asked("B"));
  EXPECT_TRUE(Asked("C"));
  EXPECT_TRUE(fake.Main().IsOnline);
  EXPECT_EQ(std::count(fake.window.log.items.begin(), fake.window.log.items.end(),
                       "Login failed: A name: 530 Login incorrect."),
            1);
  EXPECT_EQ(Loaded(), (Strings{"A", "B", "C"}));
}

TEST_F(UpdateCycleTest, LowerCaseGeneralIsAnExchangeSection) {
  // Key lookups find [general] for [General]'s keys, but the cycle's comparison does not skip it:
  // its login (no server) fails; the section after it is checked and loaded all the same.
  Configure({{"A", ""}});
  std::string text = ReadFileBytes(fake.ConfigPath());
  text.replace(0, std::string("[General]").size(), "[general]");
  WriteFileBytes(fake.ConfigPath(), text);
  fake.Main().Sections = fake.Main().ConfigIni->ReadSections();
  Serve("A", PackageDate(5));
  Run();

  EXPECT_EQ(Conversation(), (Strings{"CONNECT :21", "CONNECT A.example:21", "RETR /out/A.zip"}));
  EXPECT_TRUE(Asked("A"));
  EXPECT_EQ(Loaded(), (Strings{"A"}));
}

TEST_F(UpdateCycleTest, ConfirmationOnlyWhenSomethingLoggedInWaits) {
  struct Case {
    const char* name;
    std::string keys;  // of the one section P, which has PauseAfterDownload=1
    bool serverUp;     // its login succeeds
    bool newOnServer;  // the server's package differs from the last download
    std::deque<bool> answers;
    bool asked;
    bool loaded;
    bool needLoadAfter;  // 1C reports nothing here, so only a section never loaded ends false
  };
  const std::string seen = "LastDownLoaded=02.01.2026 3:04:05\r\n";
  const Case cases[] = {
      {"downloaded now, OK", "", true, true, {true}, true, true, true},
      {"downloaded now, Cancel keeps NeedLoad", "", true, true, {false}, true, false, true},
      {"waiting from before, nothing new: still counts as pending",
       "NeedLoad=1\r\n" + seen,
       true,
       false,
       {false},
       true,
       false,
       true},
      {"waiting from before, login failed: loaded without asking",
       "NeedLoad=1\r\n",
       false,
       false,
       {false},
       false,
       true,
       true},
      {"nothing waits", seen, true, false, {true}, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CycleFixture f;
    f.Configure({{"P", "PauseAfterDownload=1\r\n" + c.keys}});
    if (c.serverUp) f.Serve("P", PackageDate(c.newOnServer ? 6 : 3));
    f.fake.boxes.confirmAnswers = c.answers;
    f.fake.Main().IsOnline = true;
    f.fake.Main().CheckFiles();

    EXPECT_EQ(f.fake.boxes.confirmations, c.asked ? Strings{"Load into 1C P name ?"} : Strings{});
    EXPECT_EQ(f.Loaded(), c.loaded ? Strings{"P"} : Strings{});
    EXPECT_EQ(f.NeedLoad("P"), c.needLoadAfter);
  }
}

TEST_F(UpdateCycleTest, OneConfirmationPerSectionInListOrder) {
  Configure({{"A", "PauseAfterDownload=1\r\n"}, {"B", ""}, {"C", "PauseAfterDownload=1\r\n"}});
  Serve("A", PackageDate(7));
  Serve("B", PackageDate(7));
  Serve("C", PackageDate(7));
  fake.boxes.confirmAnswers = {false, true};
  Run();

  EXPECT_EQ(fake.boxes.confirmations, (Strings{"Load into 1C A name ?", "Load into 1C C name ?"}));
  EXPECT_EQ(Loaded(), (Strings{"B", "C"}));
  EXPECT_TRUE(NeedLoad("A"));
  EXPECT_TRUE(Logged("Data not loaded: A name: the load was not confirmed"));
}

TEST_F(UpdateCycleTest, OnePendingSectionMakesEveryPausedSectionAsk) {
  // A later section with nothing waiting does not undo what an earlier one set.
  Configure({{"A", "PauseAfterDownload=1\r\n"}, {"B", "LastDownLoaded=02.01.2026 3:04:05\r\n"}});
  Serve("A", PackageDate(9));
  Serve("B", PackageDate(3));
  fake.boxes.confirmAnswers = {false};
  Run();

  EXPECT_EQ(fake.boxes.confirmations, Strings{"Load into 1C A name ?"});
  EXPECT_TRUE(Loaded().empty());
}

TEST_F(UpdateCycleTest, AfterACloseRequestNoFurtherDownloadOr1CRunIsStarted) {
  // A, B and C all have a newer package on their server; B and C also wait from an earlier
  // run. The close comes at one of the places where the cycle lets the window handle messages.
  struct Case {
    const char* where;
    int activePolls;       // how long 1C runs
    std::string pauseB;    // B asks before its load
    bool closeInDownload;  // during A's transfer, else during A's 1C run
    Strings conversation;  // logins and transfers
    Strings loaded;
    int confirmations;
  };
  const std::string a = "CONNECT A.example:21", b = "CONNECT B.example:21";
  const Case cases[] = {
      {"A's download", 0, "", true, {a, "RETR /out/A.zip"}, {}, 0},
      {"A's 1C run",
       3,
       "",
       false,
       {a, "RETR /out/A.zip", b, "RETR /out/B.zip", "CONNECT C.example:21", "RETR /out/C.zip"},
       {"A"},
       0},
      {"A's 1C run, B would ask first",
       3,
       "PauseAfterDownload=1\r\n",
       false,
       {a, "RETR /out/A.zip", b, "RETR /out/B.zip", "CONNECT C.example:21", "RETR /out/C.zip"},
       {"A"},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    CycleFixture f;
    f.Configure({{"A", ""}, {"B", "NeedLoad=1\r\n" + c.pauseB}, {"C", "NeedLoad=1\r\n"}});
    for (const char* name : {"A", "B", "C"}) f.Serve(name, PackageDate(3), "new package");
    f.fake.ftp.blockSize = 4;  // several progress reports, each handling the window's messages
    f.fake.processes.activePolls = c.activePolls;
    f.fake.boxes.window = &f.fake.window;
    f.fake.window.onProcessMessages = [&f, &c] {
      if (c.closeInDownload || !f.fake.processes.started.empty()) f.fake.window.Close();
    };
    f.fake.Main().IsOnline = true;
    f.fake.Main().CheckFiles();

    EXPECT_EQ(f.Conversation(), c.conversation);
    EXPECT_EQ(f.Loaded(), c.loaded);
    EXPECT_EQ(static_cast<int>(f.fake.boxes.confirmations.size()), c.confirmations);
    // What was not begun stays due.
    EXPECT_TRUE(f.NeedLoad("B"));
    EXPECT_TRUE(f.NeedLoad("C"));
    // A transfer that was running ends at the close, unrecorded; else 1C reports nothing here,
    // and A stays due whether or not its run was begun.
    EXPECT_EQ(f.fake.Main().ConfigIni->ReadString("A", "LastDownLoaded", "").empty(),
              c.closeInDownload);
    EXPECT_EQ(f.NeedLoad("A"), !c.closeInDownload);
    // B's download is begun exactly when the close came only during A's 1C run.
    EXPECT_EQ(f.fake.Main().ConfigIni->ReadString("B", "LastDownLoaded", "").empty(),
              c.closeInDownload);
    EXPECT_FALSE(f.fake.Main().cycleFinished) << "the exit must report the close";
  }
}

class UpdateCycleSelfUpdateTest : public UpdateCycleTest {
 protected:
  void ConfigureAutoUpdate(const std::string& autoUpdateKeys) {
    const std::string replacement = fake.Main().ProgramPath() + ".updated";
    Configure({{"AutoUpdate", "PublicKey=" + key.PublicKeyBase64() + "\r\n" + autoUpdateKeys,
                replacement},
               {"A", "NeedLoad=1\r\n"}});
    fake.processes.onStart = [this](const std::string&, const Strings&) {
      scriptsBeforeFirstLoad = std::min(scriptsBeforeFirstLoad, fake.processes.scripts.size());
    };
  }
  void PublishSigned(const std::string& content) {
    const std::string replacement = fake.Main().ProgramPath() + ".updated";
    WriteFileBytes(replacement, content);
    WriteFileBytes(replacement + ".sig", key.SignRelease(content));
  }

  TestSigningKey key;
  size_t scriptsBeforeFirstLoad = SIZE_MAX;
};

TEST_F(UpdateCycleSelfUpdateTest, PendingReplacementFromAnEarlierRunIsStartedBeforeTheLoads) {
  ConfigureAutoUpdate("NeedLoad=1\r\n");
  PublishSigned("new program");
  Run();  // no server answers: nothing new is downloaded

  const std::string script = ReplacementScriptPath(fake.Main().ProgramPath());
  EXPECT_EQ(fake.processes.scripts, Strings{script});
  EXPECT_EQ(scriptsBeforeFirstLoad, 1u);
  EXPECT_FALSE(NeedLoad("AutoUpdate"));
  EXPECT_EQ(Loaded(), Strings{"A"});  // [AutoUpdate] itself is never handed to 1C
}

TEST_F(UpdateCycleSelfUpdateTest, UnsignedDownloadIsOneFailedDownloadAndTheLoadsGoOn) {
  ConfigureAutoUpdate("");
  Serve("AutoUpdate", PackageDate(8), "new program from nobody");  // no signature beside it
  Run();

  EXPECT_TRUE(fake.processes.scripts.empty());
  // The download failed and said so; nothing was installed, so there is nothing to reject.
  EXPECT_FALSE(Logged("Update rejected: AutoUpdate name"));
  EXPECT_FALSE(FileExists(fake.Main().ProgramPath() + ".updated"));
  EXPECT_FALSE(NeedLoad("AutoUpdate"));
  EXPECT_EQ(Loaded(), Strings{"A"});
}

TEST_F(UpdateCycleSelfUpdateTest, ErrorInTheSelfUpdateEndsTheCycleBeforeTheLoads) {
  ConfigureAutoUpdate("NeedLoad=1\r\n");
  PublishSigned("new program");
  std::filesystem::create_directory(ReplacementScriptPath(fake.Main().ProgramPath()));
  fake.Main().IsOnline = true;
  EXPECT_FALSE(fake.Main().Dispatch([this] { fake.Main().CheckFiles(); }));

  EXPECT_EQ(fake.boxes.errors.size(), 1u);
  EXPECT_EQ(fake.window.status.Text(), "Start loading");
  EXPECT_TRUE(Loaded().empty());
  EXPECT_TRUE(NeedLoad("AutoUpdate"));
  EXPECT_TRUE(NeedLoad("A"));
}

// As an administrator writes it: relative to the program folder, whatever the current folder.
TEST_F(UpdateCycleSelfUpdateTest, RelativeToFileReceivesTheReleaseBesideTheProgram) {
  const std::string& program = fake.Main().ProgramPath();
  const std::string name = program.substr(FolderOf(program).size()) + ".updated";
  Configure({{"AutoUpdate", "PublicKey=" + key.PublicKeyBase64() + "\r\n", name}});
  const std::string release = "new program";
  Serve("AutoUpdate", PackageDate(8), release);
  fake.ftp.files["/out/AutoUpdate.zip.sig"] = {key.SignRelease(release), PackageDate(8)};
  Run();

  EXPECT_EQ(ReadFileBytes(fake.Main().ProgramPath() + ".updated"), release);
  EXPECT_EQ(fake.processes.scripts, Strings{ReplacementScriptPath(fake.Main().ProgramPath())});
  EXPECT_FALSE(Logged("Update rejected: AutoUpdate name"));
}

// A packaged install: the package manager owns the executable, so the release is neither
// fetched nor installed, and the log says why, once.
TEST_F(UpdateCycleSelfUpdateTest, PackagedInstallLeavesItsUpdatesToThePackage) {
  ConfigureAutoUpdate("NeedLoad=1\r\n");
  PublishSigned("new program");
  Serve("AutoUpdate", PackageDate(8), "newer program");
  WriteFileBytes(fake.dir.File(kPackagedInstallMarker), "");
  WriteFileBytes(
      fake.dir.File("language.ini"),
      std::string(kCycleLanguage) + "UpdatesByPackage=Updates come with the package\r\n");
  Run();

  EXPECT_TRUE(fake.processes.scripts.empty());
  EXPECT_FALSE(Asked("AutoUpdate"));
  EXPECT_EQ(std::count(fake.window.log.items.begin(), fake.window.log.items.end(),
                       "Updates come with the package"),
            1);
  EXPECT_EQ(Loaded(), Strings{"A"});
}

}  // namespace

namespace {

// Every line of a JSON Lines file through Python's own parser, with the checks of check (a
// Python expression over runs, the list of parsed lines). False with Python absent (Wine).
bool PythonAccepts(const std::string& path, const std::string& check, bool& ran) {
  ran = std::system("python3 -c pass") == 0;
  if (!ran) return false;
  const std::string program =
      "import json,sys\n"
      "runs=[json.loads(l) for l in open(sys.argv[1],encoding='utf-8',newline='\\n')]\n"
      "sys.exit(0 if (" +
      check + ") else 1)\n";
  const std::string script = path + ".check.py";
  WriteFileBytes(script, program);
  return std::system(("python3 \"" + script + "\" \"" + path + "\"").c_str()) == 0;
}

// [Report] takes no part in the cycle; the run's report goes up to it at the end, and the
// local run report gets one line per run that a JSON parser reads back, with every section's
// outcome and no password.
TEST_F(UpdateCycleTest, ReportSectionIsNoExchangeSectionAndGetsTheRunReport) {
  Configure({{"A", ""}, {"B", "NeedLoad=1\r\n"}, {"Report", "RemoteFile=/reports/shop.json\r\n"}},
            "RunReport=runs.jsonl\r\nRunReportMaxKiB=2\r\n");
  Serve("A", PackageDate(4));
  fake.ftp.accounts["B.example"] = {"u", "other password"};
  fake.ftp.accounts["Report.example"] = {"u", "p"};
  for (int run = 0; run < 8; ++run) {
    fake.window.log.items.clear();
    fake.ftp.commands.clear();
    fake.Main().runRecord = RunRecord{};
    fake.Main().runRecord.start = UtcIsoNow();  // as the start-up does
    Run();
    fake.Main().UploadRunReport();
    fake.Main().WriteRunReport();
    // Logged into last, once, for the upload only.
    EXPECT_EQ(Conversation().back(), "CONNECT Report.example:21");
    EXPECT_EQ(
        std::count(fake.ftp.commands.begin(), fake.ftp.commands.end(), "CONNECT Report.example:21"),
        1);
  }
  EXPECT_EQ(fake.ftp.files.count("/reports/shop.json.uploading"), 0u);
  const std::string uploaded = fake.ftp.files["/reports/shop.json"].content;
  EXPECT_EQ(uploaded.rfind("{\"version\":\"", 0), 0u) << uploaded;

  const std::string path = fake.dir.File("runs.jsonl");
  const std::string text = ReadFileBytes(path);
  // Each line is some 600 bytes: of eight runs, only the newest few fit.
  EXPECT_LE(text.size(), 2048u) << "kept below RunReportMaxKiB";
  EXPECT_GE(std::count(text.begin(), text.end(), '\n'), 2) << "the newest lines kept";
  EXPECT_LT(std::count(text.begin(), text.end(), '\n'), 8) << "the oldest lines dropped";
  EXPECT_EQ(text.find("other password"), std::string::npos);
  bool ran = false;
  const bool accepted =
      PythonAccepts(path,
                    "all(r['version'] and r['start'].endswith('Z') and r['end'].endswith('Z') and "
                    "[s['key'] for s in r['sections']]==['A','B'] for r in runs) and "
                    "runs[-1]['sections'][1]['download']=='failed' and "
                    "'530' in runs[-1]['sections'][1]['downloadReason'] and "
                    "runs[-1]['sections'][1]['needLoadAfter'] is True and "
                    "runs[-1]['sections'][0]['download'] in ('new','unchanged','failed')",
                    ran);
  if (ran) {
    EXPECT_TRUE(accepted) << text;
  }
}

}  // namespace
