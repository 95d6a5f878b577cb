/*
 * Runs LoadFile on a fake window, fake boxes and fake processes but with real files in a temporary
 * folder, and checks what it writes, starts, logs and leaves due. Tests prepare a package, whose
 * kind decides between shared and exclusive mode, and where needed lock files, an earlier exchange
 * log and answers to the boxes. Hooks then act in the middle of the call: when a retry is asked,
 * when the process starts, or when the wait handles window messages. Outcomes are read from the
 * fakes and from the NeedLoad key, with the line that explains a failed load kept apart from the
 * other log lines.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/loading/exchange_run_fixture.h"

namespace fs = std::filesystem;

namespace {

class ExchangeRun : public ::testing::Test {
 protected:
  // The database path ends in a separator, so tests append file names to it directly. prmPath and
  // logPath are computed once from it and keep pointing to this first database even when a test
  // changes PathToDB.
  ExchangeRun() : fake(" ", LanguageText()) {
    db = MakeDatabase(fake.dir, "db");
    WriteConfig(db);
    BindSection(fake.Main(), fake.dir, fake.forms, "/opt/1c/1cv8");
    package = fake.dir.File("package.zip");
    sep = std::string(1, PathSeparator());
    prmPath = db + "syslog" + sep + "distrib.prm";
    logPath = db + "syslog" + sep + "distrib.log";
  }

  void WriteConfig(const std::string& pathToDB) {
    WriteFileBytes(fake.ConfigPath(), "[General]\r\nLanguage=English\r\n" + SectionText(pathToDB));
  }
  // Writes through the window's own ConfigIni, so a hook can change a key while LoadFile is
  // running and the change is seen at the next read.
  void SetKey(const std::string& key, const std::string& value) {
    fake.Main().ConfigIni->WriteString("Base", key, value);
  }
  // The default is false, so a result of true proves that the key is present and set, not merely
  // missing.
  bool NeedLoad() { return fake.Main().ConfigIni->ReadBool("Base", "NeedLoad", false); }
  // The log without our own line for a load that did not succeed, which LoadFailures() holds.
  std::vector<std::string> LogLines() const { return Without(fake.window.log.items, true); }
  std::vector<std::string> LoadFailures() const { return Without(fake.window.log.items, false); }
  // With others true, the lines that do not begin with the failure prefix are kept; with false,
  // the ones that do. Searching backwards from position 0 can match only at the start of a line,
  // so the same words further in do not count.
  static std::vector<std::string> Without(const std::vector<std::string>& lines, bool others) {
    std::vector<std::string> kept;
    for (const std::string& line : lines)
      if ((line.rfind("Data not loaded: ", 0) == 0) != others) kept.push_back(line);
    return kept;
  }
  // 1C's part: the exchange log it writes when started.
  void OnStartWriteLog(const std::string& text) {
    // The text is captured by value because the hook runs later, when the parameter no longer
    // exists. Setting it replaces any earlier onStart hook.
    fake.processes.onStart = [this, text](const std::string&, const std::vector<std::string>&) {
      WriteFileBytes(logPath, text);
    };
  }
  // Built from the three MessageUpdateConfig texts, with the section's name after the second. The
  // box separates its lines by a bare carriage return, while the logged form below has blanks in
  // those places.
  std::string Prompt() const {
    return "The database is in use.\rClose 1C for Main office\rand press Retry.";
  }
  std::string LoggedPrompt() const {
    return "The database is in use. Close 1C for Main office and press Retry.";
  }
  // 1C is given the password as an argument, but it must not show up in the log lines, the error
  // boxes or the status text.
  void ExpectPasswordNowhere() {
    for (const std::string& line : LogLines())
      EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
    for (const std::string& e : fake.boxes.errors)
      EXPECT_EQ(e.find(kPassword), std::string::npos) << e;
    EXPECT_EQ(fake.window.status.Text().find(kPassword), std::string::npos);
  }
  // Stands for a lock file that another program holds: LoadFile is expected to leave a file
  // without the owner's write permission and to ask for a retry. Only that one permission changes;
  // the others stay as they are.
  void MakeReadOnly(const std::string& path, bool readOnly) {
    fs::permissions(path, fs::perms::owner_write,
                    readOnly ? fs::perm_options::remove : fs::perm_options::add);
  }

  FakeMain fake;
  std::string db, package, sep, prmPath, logPath;
};

// One kind of package and the mode it leads to. In the table shared and swept are opposites: 1C
// gets the database alone only after the lock files are gone, and in shared mode they are left in
// place.
struct KindCase {
  const char* what;
  std::optional<PackageKind> kind;  // package built by PackageOfKind; none: a damaged file
  bool shared;                      // SharedMode=1
  bool swept;                       // the lock file is gone afterwards
  size_t errorBoxes;                // the reader's own box for a damaged package
};

// GoogleTest uses this overload to show the row's name in its messages in place of raw bytes.
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.what; }

class ExchangeRunKinds : public ExchangeRun, public ::testing::WithParamInterface<KindCase> {};

TEST_P(ExchangeRunKinds, WritesTheParametersStartsOneCAndWaits) {
  const KindCase& c = GetParam();
  // A row without a kind gets text that is no archive. The reader shows its box once, and the load
  // goes on as for plain data, in shared mode and without a sweep.
  WriteFileBytes(package, c.kind ? PackageOfKind(*c.kind) : std::string("not a zip"));
  WriteFileBytes(db + "1Cv8.lck", "");
  std::string prmAtStart;
  // The parameter file is read at the moment of the start. A look at it after LoadFile could not
  // tell whether it was written before or after 1C was started.
  fake.processes.onStart = [&](const std::string&, const std::vector<std::string>&) {
    prmAtStart = ReadFileBytes(prmPath);
  };

  fake.Main().LoadFile(package);

  EXPECT_EQ(ReadFileBytes(prmPath), ExpectedParameters(db, c.shared)) << c.what;
  EXPECT_EQ(prmAtStart, ExpectedParameters(db, c.shared)) << "written before the start";
  EXPECT_EQ(fs::exists(db + "1Cv8.lck"), !c.swept) << c.what;
  EXPECT_TRUE(fake.boxes.retryPrompts.empty());
  EXPECT_EQ(fake.boxes.errors.size(), c.errorBoxes);
  ASSERT_EQ(fake.processes.started.size(), 1u);
  EXPECT_EQ(fake.processes.started[0].program, "/opt/1c/1cv8");
  EXPECT_EQ(
      fake.processes.started[0].args,
      (std::vector<std::string>{"config", "/d" + db, "/nClerk", "/p" + kPassword, "/@" + prmPath}));
  // A process that has already ended is not waited for.
  EXPECT_EQ(fake.processes.waitTurns, 0);
  // No exchange log: nothing beyond the two lines (after the box's text, where one was shown),
  // and the section stays due: a load that failed.
  std::vector<std::string> expected = fake.boxes.errors;
  // The box's text is logged before "Loading started", since the package is examined first. The
  // damaged row therefore expects three lines and the others two.
  expected.insert(expected.end(), {"Loading started", "Loading ended"});
  EXPECT_EQ(LogLines(), expected);
  EXPECT_TRUE(NeedLoad());
  EXPECT_EQ(fake.Main().runStatus.Result(), RunResult::kLoadFailed);
  ExpectPasswordNowhere();
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExchangeRunKinds,
    ::testing::Values(KindCase{"plain data", PackageKind::PlainData, true, false, 0},
                      KindCase{"configuration", PackageKind::ConfigurationFile, false, true, 0},
                      KindCase{"large data file", PackageKind::LargeDataFile, false, true, 0},
                      KindCase{"damaged package", std::nullopt, true, false, 1}));

TEST_F(ExchangeRun, ParameterFileReplacesAnEarlierOneWhole) {
  WriteFileBytes(package, PackageOfKind(PackageKind::PlainData));
  // The old content is much longer than the new text, so writing over it without cutting the file
  // would leave a tail of x characters.
  WriteFileBytes(prmPath, std::string(5000, 'x'));
  fake.Main().LoadFile(package);
  EXPECT_EQ(ReadFileBytes(prmPath), ExpectedParameters(db, true));
}

TEST_F(ExchangeRun, CancelOnTheFirstPromptEndsTheRunWithItsReason) {
  WriteFileBytes(package, PackageOfKind(PackageKind::ConfigurationFile));
  // This content marks the file: if it is unchanged afterwards, LoadFile stopped before it wrote
  // any parameters.
  WriteFileBytes(prmPath, "earlier run");
  WriteFileBytes(db + "held.lck", "");
  MakeReadOnly(db + "held.lck", true);

  // No retry answers were set, so the first question is declined and the run ends there.
  fake.Main().LoadFile(package);
  // The permission is given back so that the temporary folder can be removed on systems that
  // refuse to delete read-only files.
  MakeReadOnly(db + "held.lck", false);

  EXPECT_EQ(fake.boxes.retryPrompts, std::vector<std::string>{Prompt()});
  EXPECT_EQ(ReadFileBytes(prmPath), "earlier run");
  EXPECT_TRUE(fake.processes.started.empty());
  // Only the question itself, in the log as the box showed it (lines parted by blanks).
  EXPECT_EQ(LogLines(), std::vector<std::string>{LoggedPrompt()});
  EXPECT_EQ(LoadFailures(), std::vector<std::string>{"Data not loaded: Main office: the "
                                                     "database's lock files could not be deleted"});
  EXPECT_TRUE(NeedLoad());
  EXPECT_EQ(fake.Main().runStatus.Result(), RunResult::kLoadFailed);
}

TEST_F(ExchangeRun, RetryAfterTheHolderLetGoGoesOnAsIfNoPromptHadBeenShown) {
  WriteFileBytes(package, PackageOfKind(PackageKind::LargeDataFile));
  WriteFileBytes(db + "held.lck", "");
  MakeReadOnly(db + "held.lck", true);
  // Both questions are answered with a retry. The first hook call leaves the file held, so the
  // second attempt fails as well; the second call frees it and the third attempt succeeds.
  fake.boxes.retryAnswers = {true, true};
  fake.boxes.onAskRetry = [&] {
    if (fake.boxes.retryPrompts.size() == 1) {
      // Still held at the first retry; the prompt is not composed again afterwards.
      SetKey("SectionName", "Renamed");
    } else {
      MakeReadOnly(db + "held.lck", false);
    }
  };

  fake.Main().LoadFile(package);

  // Both prompts name "Main office" although the section was renamed in between, so the text is
  // composed once, before the first question.
  EXPECT_EQ(fake.boxes.retryPrompts, (std::vector<std::string>{Prompt(), Prompt()}));
  EXPECT_FALSE(fs::exists(db + "held.lck"));
  EXPECT_EQ(ReadFileBytes(prmPath), ExpectedParameters(db, false));
  EXPECT_EQ(fake.processes.started.size(), 1u);
  EXPECT_EQ(LogLines(), (std::vector<std::string>{LoggedPrompt(), LoggedPrompt(), "Loading started",
                                                  "Loading ended"}));
}

TEST_F(ExchangeRun, RetryReadsTheDatabaseFolderAgain) {
  WriteFileBytes(package, PackageOfKind(PackageKind::ConfigurationFile));
  WriteFileBytes(db + "held.lck", "");
  MakeReadOnly(db + "held.lck", true);
  std::string other = MakeDatabase(fake.dir, "other");
  WriteFileBytes(other + "free.lck", "");
  fake.boxes.retryAnswers = {true};
  // The first database stays locked throughout, so the load can go on only if the retry reads
  // PathToDB again and sweeps the other folder.
  fake.boxes.onAskRetry = [&] { SetKey("PathToDB", other); };

  fake.Main().LoadFile(package);
  MakeReadOnly(db + "held.lck", false);

  EXPECT_EQ(fake.boxes.retryPrompts.size(), 1u);
  EXPECT_FALSE(fs::exists(other + "free.lck"));
  EXPECT_EQ(ReadFileBytes(other + "syslog" + sep + "distrib.prm"),
            ExpectedParameters(other, false));
  // prmPath still belongs to the first database, where nothing may have been written.
  EXPECT_FALSE(fs::exists(prmPath));
  ASSERT_EQ(fake.processes.started.size(), 1u);
  EXPECT_EQ(fake.processes.started[0].args[1], "/d" + other);
}

TEST_F(ExchangeRun, DatabaseFolderWithoutSeparatorIsJoinedWithOne) {
  // Cuts off the final separator. The expectations below use the full form, so the missing
  // separator has to be added in the parameter file, in the /d switch and for the sweep alike.
  std::string bare = db.substr(0, db.size() - 1);
  SetKey("PathToDB", bare);
  WriteFileBytes(package, PackageOfKind(PackageKind::ConfigurationFile));
  WriteFileBytes(db + "base.lck", "");

  fake.Main().LoadFile(package);

  EXPECT_FALSE(fs::exists(db + "base.lck"));
  EXPECT_EQ(ReadFileBytes(prmPath), ExpectedParameters(db, false));
  ASSERT_EQ(fake.processes.started.size(), 1u);
  EXPECT_EQ(
      fake.processes.started[0].args,
      (std::vector<std::string>{"config", "/d" + db, "/nClerk", "/p" + kPassword, "/@" + prmPath}));
}

TEST_F(ExchangeRun, EverySuccessLineIsLoggedAndNothingEchoed) {
  WriteFileBytes(package, PackageOfKind(PackageKind::PlainData));
  // Two of the five lines count as success: the exact one and the one with text around the marker.
  // The lower-case line does not, so the search looks anywhere in a line but minds the case. Once
  // a success is found, lines such as "start" are not echoed.
  OnStartWriteLog(
      "Distr;DistUplStatus;2;10\r\nstart\r\nDistr;DistUplSuc;1\r\ndistr;distuplsuc;1\r\n"
      "x Distr;DistUplSuc;1 y\r\n");
  fake.Main().LoadFile(package);
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"Loading started", "Loading ended",
                                                  "Loaded: Main office", "Loaded: Main office"}));
  EXPECT_FALSE(NeedLoad());
  ExpectPasswordNowhere();
}

struct EchoCase {
  const char* what;
  std::string log;
};

void PrintTo(const EchoCase& c, std::ostream* os) { *os << c.what; }

class ExchangeRunEcho : public ExchangeRun, public ::testing::WithParamInterface<EchoCase> {};

// The rows differ in their line ends but give the same lines. The status line is dropped, the
// empty line is echoed as the bare prefix, and the lower-case success text is echoed like any
// other, because the marker is matched by case.
TEST_P(ExchangeRunEcho, LinesWithoutStatusMarkerAreEchoedInOrder) {
  WriteFileBytes(package, PackageOfKind(PackageKind::PlainData));
  OnStartWriteLog(GetParam().log);
  fake.Main().LoadFile(package);
  EXPECT_EQ(LogLines(), (std::vector<std::string>{
                            "Loading started", "Loading ended", kEchoPrefix + "first", kEchoPrefix,
                            kEchoPrefix + "distr;distuplsuc;1", kEchoPrefix + "last"}))
      << GetParam().what;
  EXPECT_TRUE(NeedLoad());
}

// A line end after "last" adds no empty line, and a missing one does not lose the line. In the
// mixed row CR LF is a single break and the CR after it makes the one empty line; its status
// marker stands inside a line and still keeps that line from being echoed.
INSTANTIATE_TEST_SUITE_P(
    LineEnds, ExchangeRunEcho,
    ::testing::Values(
        EchoCase{"CR LF",
                 "first\r\n\r\nDistr;DistUplStatus;2;50\r\ndistr;distuplsuc;1\r\nlast\r\n"},
        EchoCase{"CR only", "first\r\rDistr;DistUplStatus;2;50\rdistr;distuplsuc;1\rlast\r"},
        EchoCase{"LF only", "first\n\nDistr;DistUplStatus;2;50\ndistr;distuplsuc;1\nlast"},
        EchoCase{"mixed", "first\r\n\rx Distr;DistUplStatus;2; y\ndistr;distuplsuc;1\r\nlast"}));

// What this run of 1C does to the exchange log that an earlier run left.
enum class OneC { kNothing, kAppends, kRewrites, kReplaces };

// Describes the log before the run, what 1C does to it and what may be reported. An empty
// startError means that the start succeeds, and a closeAtTurn of 0 means that the window stays
// open.
struct EarlierLogCase {
  const char* what;
  std::optional<std::string> before;  // the log an earlier run left; none: no log
  OneC oneC;
  std::string written;     // what this run of 1C writes
  std::string startError;  // not empty: 1C cannot be started
  int closeAtTurn;         // > 0: the window is closed in that turn of the wait; 1C runs on
  std::vector<std::string> logged;  // after "Loading started"
  bool needLoad;
};

void PrintTo(const EarlierLogCase& c, std::ostream* os) { *os << c.what; }

class ExchangeRunEarlierLog : public ExchangeRun,
                              public ::testing::WithParamInterface<EarlierLogCase> {};

TEST_P(ExchangeRunEarlierLog, OnlyWhatThisRunOfOneCWroteCounts) {
  const EarlierLogCase& c = GetParam();
  WriteFileBytes(package, PackageOfKind(PackageKind::PlainData));
  if (c.before) {
    WriteFileBytes(logPath, *c.before);
    // The earlier run was long ago: a rewrite now shows in the file's time.
    fs::last_write_time(logPath, fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
  fake.processes.startError = c.startError;
  // Plays 1C's part at the moment of the start, after LoadFile has had its chance to note the
  // state of the earlier log.
  fake.processes.onStart = [&](const std::string&, const std::vector<std::string>&) {
    if (c.oneC == OneC::kAppends) {
      // The temporary stream is closed at the end of the statement, so the appended text is in the
      // file before the hook returns.
      std::ofstream(logPath, std::ios::binary | std::ios::app) << c.written;
    } else if (c.oneC == OneC::kRewrites) {
      WriteFileBytes(logPath, c.written);
    } else if (c.oneC == OneC::kReplaces) {
      // The new file is written beside the log and then renamed over it, so the path leads to a
      // different file. The rewrite above opens the log under its own name instead.
      WriteFileBytes(logPath + ".new", c.written);
      fs::rename(logPath + ".new", logPath);
    }
  };
  if (c.closeAtTurn > 0) {
    // So many active polls mean that the process would not end by itself within the test; the
    // close is what ends the wait.
    fake.processes.activePolls = 1000000;
    fake.window.onProcessMessages = [&] {
      if (fake.window.processMessagesCalls == c.closeAtTurn) fake.window.Close();
    };
  }

  fake.Main().LoadFile(package);

  std::vector<std::string> expected{"Loading started"};
  expected.insert(expected.end(), c.logged.begin(), c.logged.end());
  EXPECT_EQ(LogLines(), expected);
  EXPECT_EQ(NeedLoad(), c.needLoad);
  // Only where 1C wrote nothing can the bytes be compared with the earlier log. The check shows
  // that LoadFile does not clear or delete it to tell the runs apart.
  if (c.before && c.oneC == OneC::kNothing) {
    EXPECT_EQ(ReadFileBytes(logPath), *c.before) << "1C's log is left as it is";
  }
}

// Holds a success line as well as an error line, so old text that was wrongly counted would show
// either as "Loaded" or as an echo.
const std::string kEarlierLog = "Distr;DistUplSuc;1\r\nold error\r\n";
const std::string kSuccess = "Distr;DistUplSuc;1\r\n";

// Size alone cannot tell the cases apart. The earlier log has 31 bytes; the replacement that
// starts alike has 36 and looks like an append of "new". Reading from byte 31 would echo "new" and
// leave the section due, yet the whole file belongs to this run and its success line counts. In
// the row with the same bytes only the file's time, an hour old before, shows the rewrite.
INSTANTIATE_TEST_SUITE_P(
    Table, ExchangeRunEarlierLog,
    ::testing::Values(
        EarlierLogCase{"1C cannot be started",
                       kEarlierLog,
                       OneC::kNothing,
                       "",
                       "No such file or directory",
                       0,
                       {"Could not start 1C: /opt/1c/1cv8: No such file or directory"},
                       true},
        EarlierLogCase{
            "1C writes nothing", kEarlierLog, OneC::kNothing, "", "", 0, {"Loading ended"}, true},
        EarlierLogCase{"1C appends a success line",
                       kEarlierLog,
                       OneC::kAppends,
                       kSuccess,
                       "",
                       0,
                       {"Loading ended", "Loaded: Main office"},
                       false},
        EarlierLogCase{"1C appends failure lines",
                       kEarlierLog,
                       OneC::kAppends,
                       "Distr;DistUplStatus;2;0\r\nnew error\r\n",
                       "",
                       0,
                       {"Loading ended", kEchoPrefix + "new error"},
                       true},
        EarlierLogCase{"1C rewrites its log shorter",
                       kEarlierLog,
                       OneC::kRewrites,
                       "short\r\n",
                       "",
                       0,
                       {"Loading ended", kEchoPrefix + "short"},
                       true},
        EarlierLogCase{"1C rewrites its log longer",
                       kEarlierLog,
                       OneC::kRewrites,
                       "Distr;DistUplStatus;2;9\r\n" + kSuccess + "and a longer tail\r\n",
                       "",
                       0,
                       {"Loading ended", "Loaded: Main office"},
                       false},
        EarlierLogCase{"1C rewrites its log with the same bytes",
                       kEarlierLog,
                       OneC::kRewrites,
                       kEarlierLog,
                       "",
                       0,
                       {"Loading ended", "Loaded: Main office"},
                       false},
        EarlierLogCase{"log replaced by a shorter file with a success line",
                       kEarlierLog + "more of the earlier run\r\n",
                       OneC::kReplaces,
                       kSuccess,
                       "",
                       0,
                       {"Loading ended", "Loaded: Main office"},
                       false},
        EarlierLogCase{"log replaced by a longer file that starts alike",
                       kEarlierLog,
                       OneC::kReplaces,
                       kEarlierLog + "new\r\n",
                       "",
                       0,
                       {"Loading ended", "Loaded: Main office"},
                       false},
        EarlierLogCase{"no earlier log, 1C writes a success line",
                       std::nullopt,
                       OneC::kRewrites,
                       kSuccess,
                       "",
                       0,
                       {"Loading ended", "Loaded: Main office"},
                       false},
        // 1C runs on after the close: not even a success line it has written counts, since
        // it may still be writing the database; the section stays due and its log untouched.
        EarlierLogCase{"window closed while 1C runs, with a success line written",
                       kEarlierLog,
                       OneC::kAppends,
                       kSuccess,
                       "",
                       2,
                       {"Still running: Main office"},
                       true}));

// An empty path names the key to fill in, in the chosen language, in the log only: no box for
// an unattended run to wait on, no lock sweep of the file system's root, no 1C start.
TEST_F(ExchangeRun, EmptyExecutableOrDatabasePathNamesTheKeyAndLoadsNothing) {
  // The last row leaves both paths empty and expects both keys to be named in one run, the
  // executable's first, rather than a stop at the first one found.
  struct Case {
    const char* pathTo1C;
    bool emptyDatabase;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", false, {"Fill in: [General] PathTo1Cexe"}},
      {"/opt/1c/1cv8", true, {"Fill in: [Base] PathToDB"}},
      {"", true, {"Fill in: [General] PathTo1Cexe", "Fill in: [Base] PathToDB"}},
  };
  // The shared language text has no SettingNotSet, so the file is written again with that key
  // added before any load.
  WriteFileBytes(fake.dir.File("language.ini"), LanguageText() + "SettingNotSet=Fill in:\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.back());
    // The rows share one window, so its log and run status are reset; otherwise lines and a
    // failure from the row before would count for this one.
    fake.window.log.items.clear();
    fake.Main().runStatus = RunStatus();
    // A package that needs the database alone, so an empty folder would reach the sweep.
    WriteFileBytes(package, PackageOfKind(PackageKind::ConfigurationFile));
    SetKey("PathToDB", c.emptyDatabase ? "" : db);
    fake.Main().PathTo1C = c.pathTo1C;

    // Dispatch returns true here: an empty path is reported in the log and by the run status and
    // does not reach the error box, unlike the missing folder in the next test.
    EXPECT_TRUE(fake.Main().Dispatch([&] { fake.Main().LoadFile(package); }));

    EXPECT_EQ(LogLines(), c.lines);
    EXPECT_TRUE(fake.boxes.errors.empty());
    EXPECT_TRUE(fake.boxes.retryPrompts.empty());
    EXPECT_TRUE(fake.processes.started.empty());
    EXPECT_FALSE(fs::exists(prmPath));
    EXPECT_TRUE(NeedLoad());
    EXPECT_EQ(fake.Main().runStatus.Result(), RunResult::kLoadFailed);
  }
}

TEST_F(ExchangeRun, MissingSyslogFolderReachesTheErrorBoxWithThePath) {
  WriteFileBytes(package, PackageOfKind(PackageKind::PlainData));
  // Without this folder the parameter file cannot be created, which makes the write fail before 1C
  // is started.
  fs::remove_all(db + "syslog");

  // False tells that the call ended in an error that Dispatch handled. The run's result is then
  // kCycleError and not kLoadFailed.
  EXPECT_FALSE(fake.Main().Dispatch([&] { fake.Main().LoadFile(package); }));

  ASSERT_EQ(fake.boxes.errors.size(), 1u);
  EXPECT_NE(fake.boxes.errors[0].find(prmPath), std::string::npos) << fake.boxes.errors[0];
  EXPECT_EQ(fake.boxes.errors[0].back(), '.');
  EXPECT_TRUE(fake.processes.started.empty());
  EXPECT_EQ(LogLines(), fake.boxes.errors);  // the box's text, in the log too
  EXPECT_TRUE(NeedLoad());
  EXPECT_EQ(fake.Main().runStatus.Result(), RunResult::kCycleError);
  // The folder must not be created on the way: a wrong PathToDB would otherwise gain a syslog
  // folder unnoticed.
  EXPECT_FALSE(fs::exists(db + "syslog"));
  ExpectPasswordNowhere();
}

TEST_F(ExchangeRun, WaitHandlesTheWindowsMessagesUntil1CHasEnded) {
  WriteFileBytes(package, PackageOfKind(PackageKind::PlainData));
  // The process reports itself active three times and then ended. Each of these polls is expected
  // to bring one turn of waiting and one round of window messages, hence 3 in both counters.
  fake.processes.activePolls = 3;
  fake.Main().LoadFile(package);
  EXPECT_EQ(fake.processes.waitTurns, 3);
  EXPECT_EQ(fake.window.processMessagesCalls, 3);
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"Loading started", "Loading ended"}));
}

TEST_F(ExchangeRun, CloseWhile1CRunsLeavesItRunningAndTheSectionDue) {
  WriteFileBytes(package, PackageOfKind(PackageKind::PlainData));
  fake.processes.activePolls = 1000000;
  fake.window.onProcessMessages = [&] {
    // The hook runs inside the wait, and the equality makes it act once, in the third round.
    if (fake.window.processMessagesCalls == 3) {
      // 1C has written its result but runs on; the user closes the window.
      WriteFileBytes(logPath, "Distr;DistUplSuc;1\r\n");
      fake.window.Close();
    }
  };
  fake.Main().LoadFile(package);
  // The count stays at 3, so the close is noticed right after the round in which it came, with no
  // further turn of the wait.
  EXPECT_EQ(fake.window.processMessagesCalls, 3);
  // The success line is already in the log file, but the log is not read while 1C runs, so neither
  // "Loading ended" nor "Loaded" appears.
  EXPECT_EQ(LogLines(),
            (std::vector<std::string>{"Loading started", "Still running: Main office"}));
  EXPECT_TRUE(NeedLoad());
}

TEST_F(ExchangeRun, FailedWriteOfNeedLoadEndsTheScanSilently) {
  WriteFileBytes(package, PackageOfKind(PackageKind::PlainData));
  // The configuration is exchanged while LoadFile is under way, after the keys needed for the
  // start were read. The former TIniFile is destroyed by the assignment, so LoadFile must reach
  // ConfigIni through the window again and not keep a reference across the start.
  fake.processes.onStart = [&](const std::string&, const std::vector<std::string>&) {
    WriteFileBytes(logPath, "Distr;DistUplSuc;1\r\n");
    // The configuration can no longer be written: it is now a folder's path.
    fake.Main().ConfigIni =
        std::make_unique<TIniFile>(fake.dir.File("nofolder") + sep + "config.ini", fake.forms);
  };
  // True and no box: the failed write ends the scan without counting as an error to show.
  EXPECT_TRUE(fake.Main().Dispatch([&] { fake.Main().LoadFile(package); }));
  EXPECT_TRUE(fake.boxes.errors.empty());
  // The log reports success, yet "Loaded" is missing: NeedLoad is written first, and the failed
  // write stops the run before that line.
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"Loading started", "Loading ended"}));
}

}  // namespace

namespace {

// A load that did not succeed gets one line of ours naming the section and why, after 1C's
// own lines; a load that succeeded gets none. (The declined confirmation is the cycle's.)
TEST_F(ExchangeRun, ALoadThatDidNotSucceedSaysWhichSectionAndWhy) {
  WriteFileBytes(package, PackageOfKind(PackageKind::PlainData));
  // Rows two and three have the same log and differ only in the exit code. With code 0 the missing
  // success line is the reason given; with 3 the exit code is named instead.
  const struct {
    const char* what;
    std::string log;  // what 1C writes; empty: nothing
    int exitCode;
    std::string startError;
    std::string failure;  // empty: loaded
  } cases[] = {
      {"success", "Distr;DistUplSuc;1\r\n", 0, "", ""},
      {"no line of success", "Distr;DistUplErr;1\r\n", 0, "",
       "Data not loaded: Main office: 1C:Enterprise's exchange log has no line of success"},
      {"exit code", "Distr;DistUplErr;1\r\n", 3, "",
       "Data not loaded: Main office: 1C:Enterprise ended with exit code 3"},
      {"not started", "", 0, "No such file or directory",
       "Data not loaded: Main office: 1C:Enterprise could not be started: No such file or "
       "directory"},
      {"no log", "", 0, "",
       "Data not loaded: Main office: 1C:Enterprise's exchange log cannot be read: " + logPath},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A row that loaded has cleared the key, so it is set again; otherwise a later failure could
    // not be seen to leave the section due.
    SetKey("NeedLoad", "1");
    // A log left by the row before must not be there when this row's 1C writes nothing, since the
    // last row expects a log that cannot be read.
    RemoveFile(logPath);
    fake.window.log.items.clear();
    fake.processes.exitCode = c.exitCode;
    fake.processes.startError = c.startError;
    // The hook is taken away first, because a row with an empty log does not set one and would
    // otherwise run the hook of an earlier row.
    fake.processes.onStart = nullptr;
    if (!c.log.empty()) OnStartWriteLog(c.log);
    fake.Main().LoadFile(package);
    EXPECT_EQ(LoadFailures(),
              c.failure.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.failure});
    // The last line of the log tells the outcome, so the reason for a failure has to come after
    // whatever was echoed from 1C's own log.
    EXPECT_EQ(fake.window.log.items.back(), c.failure.empty() ? "Loaded: Main office" : c.failure);
    EXPECT_EQ(NeedLoad(), !c.failure.empty());
  }
}

}  // namespace
