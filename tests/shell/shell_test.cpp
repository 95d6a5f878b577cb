// Start and shutdown, the log, the message lookup, dial-up control and the error box text.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/datetime.h"
#include "platform/program_path.h"
#include "retrieval/partial_download.h"
#include "tests/fakes/fakes.h"

namespace {

// Drives the main object from FormCreate to FormDestroy through FakeMain, whose window, message
// boxes and dialer record what was asked of them. Its arguments are the text of the configuration,
// the text of the language file and the command line. Handlers run through Dispatch where an
// escaping error is part of the check, and directly elsewhere. Several tests rewrite the
// configuration between start and exit, because the log, the boxes and the hang-up read their keys
// again when they need them. The log tests compare the window's list with the dated file beside
// it.
const std::string kLanguage =
    "[ua]\r\nFormCaption=Агент обміну\r\nconnection=З'єднання\r\n"
    "[en]\r\nFormCaption=Exchange Agent\r\nconnection=Connection\r\n";

// Follows the translated caption even when that is empty, so a missing translation leaves just the
// blanks and the version.
const std::string kBlanksAndVersion = std::string(16, ' ') + "0.1";

// Backslashes are turned before the check for a double, so a mixed pair merges too: "a\/b" becomes
// "a/b".
std::string SameSeparators(std::string path) {
  std::string out;
  for (char c : path) {
    if (c == '\\') c = '/';
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  return out;
}

TEST(ErrorBoxText, FullStopAddedOnlyAfterCharactersSortingAfterIt) {
  // The last byte decides, and an empty message has none, so it stays empty. The comparison must
  // be unsigned: the last UTF-8 byte of "Помилка" is 0xB0, which as a signed char would be
  // negative and sort before '.'.
  struct Case {
    std::string message, shown;
  } cases[] = {
      {"Unable to write to /x/config.ini", "Unable to write to /x/config.ini."},
      {"Done.", "Done."},
      {"", ""},
      {"Why?", "Why?."},      // '?' sorts after '.'
      {"Stop!", "Stop!"},     // '!' sorts before '.'
      {"a-", "a-"},           // '-' is the code just before '.'
      {"a/", "a/."},          // '/' the one just after
      {"(x)", "(x)"},         // ')' before '.'
      {"code 7", "code 7."},  // digits after
      {"trailing ", "trailing "},
      {"Помилка", "Помилка."},  // 8-bit text: a byte above 127 sorts after '.'
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(ErrorBoxText(c.message), c.shown);
  }
}

TEST(Dispatch, EscapedErrorIsShownAndTheRestOfTheHandlerSkipped) {
  FakeMain m;
  bool rest = false;
  // False means that the handler threw; the error ends in the box and does not reach the caller.
  EXPECT_FALSE(m.Main().Dispatch([&] {
    throw std::runtime_error("boom");
    rest = true;
  }));
  EXPECT_FALSE(rest);
  EXPECT_EQ(m.boxes.errors, (std::vector<std::string>{"boom."}));
  // An earlier error does not stick: the next handler runs to its end and adds no second box.
  EXPECT_TRUE(m.Main().Dispatch([] {}));
  EXPECT_EQ(m.boxes.errors.size(), 1u);
}

TEST(FormCreate, AnEmptyConfigGivesDefaultsAndExitStoresThePosition) {
  // A lone line break makes a file that exists but holds no keys. An empty string would leave no
  // file at all, which ends the run, as the next test shows.
  FakeMain m("\r\n");
  ASSERT_TRUE(m.Main().Dispatch([&] { m.Main().FormCreate(); }));
  EXPECT_EQ(m.window.Top(), 100);
  EXPECT_EQ(m.window.Left(), 100);
  EXPECT_EQ(m.window.Caption(), kBlanksAndVersion);
  EXPECT_EQ(m.Main().LangSection, "ua");
  EXPECT_TRUE(m.Main().Sections.empty());
  EXPECT_TRUE(m.Main().PingHostName.empty());
  EXPECT_TRUE(m.Main().PathTo1C.empty());
  EXPECT_TRUE(m.window.log.items.empty());
  EXPECT_TRUE(m.dialer.calls.empty());
  EXPECT_TRUE(m.window.timer.Enabled());  // running from the window's creation, left alone

  // Both values differ from the default of 100 and from the 0 used when reading back, so a
  // position that was not stored cannot pass.
  m.window.SetTop(140);
  m.window.SetLeft(-20);
  ASSERT_TRUE(m.Main().Dispatch([&] { m.Main().FormDestroy(); }));
  // A separate reader, so the values have to come from the file and not from the object that wrote
  // them.
  TIniFile written(m.ConfigPath(), m.forms);
  EXPECT_EQ(written.ReadInteger("General", "Top", 0), 140);
  EXPECT_EQ(written.ReadInteger("General", "Left", 0), -20);
  EXPECT_TRUE(m.window.log.items.empty());
  EXPECT_TRUE(m.dialer.calls.empty());
  EXPECT_EQ(m.Main().runStatus.ExitCode(), 0);
}

// Nothing can be done without a configuration: the run says which file and why, in the chosen
// catalog (the default "ua" here), and ends without dialling, probing or writing a file. A
// window on a screen shows the text in a box that answers itself; the fake is on a screen.
TEST(FormCreate, AConfigThatCannotBeReadEndsTheRunAndIsSaidWithItsPath) {
  // make prepares the configuration path after FakeMain has set up its folder and before
  // FormCreate looks at it.
  struct Case {
    const char* name;
    std::function<void(const std::string& configPath)> make;
  };
  const Case cases[] = {
      {"missing", [](const std::string&) {}},
      {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMain m("", "[ua]\r\nConfigUnreadable=Cannot read\r\n");
    c.make(m.ConfigPath());
    ASSERT_TRUE(m.Main().Dispatch([&] { m.Main().FormCreate(); }));
    ASSERT_EQ(m.window.log.items.size(), 2u);  // the line, then the box's text
    const std::string line = m.window.log.items[0];
    // A search from the end limited to position 0 finds the text only at the very start, so this
    // is a prefix test.
    EXPECT_EQ(line.rfind("Cannot read " + m.ConfigPath() + ": ", 0), 0u) << line;
    // The reason is worded by the system and differs between platforms, so it only has to be
    // there.
    EXPECT_GT(line.size(), ("Cannot read " + m.ConfigPath() + ": ").size()) << "no reason";
    EXPECT_EQ(m.boxes.errors, std::vector<std::string>{ErrorBoxText(line)});
    // BoxTimeout cannot be read here, yet the box must not wait for ever: it gets the 120 seconds
    // an unattended run has by default.
    EXPECT_EQ(m.boxes.waits, std::vector<int>{120});
    EXPECT_FALSE(m.window.timer.Enabled());
    EXPECT_EQ(m.window.closeCalls, 1);
    EXPECT_EQ(m.Main().runStatus.Result(), RunResult::kConfigUnreadable);

    m.Main().FormDestroy();
    EXPECT_EQ(m.Main().runStatus.ExitCode(), 3);
    EXPECT_TRUE(m.dialer.calls.empty());
    // The path is left as it was found: the folder is still a folder, and the missing file has not
    // been created to hold a position.
    EXPECT_EQ(std::filesystem::is_directory(m.ConfigPath()), std::string(c.name) == "a folder");
    EXPECT_FALSE(std::filesystem::is_regular_file(m.ConfigPath()));
  }
}

TEST(FormCreate, CopiesTheStartSettingsAndPlacesTheWindow) {
  FakeMain m(
      "[General]\r\nPingHost=ftp.example\r\nPathTo1Cexe=/opt/1c/1cv7\r\nTop=250\r\nLeft=30\r\n"
      "[Shop]\r\nSectionName=Shop\r\n[AutoUpdate]\r\n",
      kLanguage);
  m.Main().FormCreate();
  EXPECT_EQ(m.Main().PingHostName, "ftp.example");
  EXPECT_EQ(m.Main().PathTo1C, "/opt/1c/1cv7");
  EXPECT_EQ(m.window.Top(), 250);
  EXPECT_EQ(m.window.Left(), 30);
  // The list follows the order of the file and includes [General] and [AutoUpdate], so code that
  // walks it for downloads has to tell them apart.
  EXPECT_EQ(m.Main().Sections, (std::vector<std::string>{"General", "Shop", "AutoUpdate"}));
  EXPECT_EQ(m.window.Caption(), "Агент обміну" + kBlanksAndVersion);
}

TEST(FormCreate, CaptionAndLanguageFollowTheLanguageKey) {
  // LangSection keeps the spelling of the configuration, "EN" included, while the lookup in the
  // catalog ignores case. The default "ua" stands in only for a missing key; an empty or unknown
  // language is kept and gives empty messages.
  struct Case {
    std::string config, language, caption, section;
  } cases[] = {
      {"[General]\r\nLanguage=en\r\n", kLanguage, "Exchange Agent", "en"},
      {"[general]\r\nlanguage=EN\r\n", kLanguage, "Exchange Agent", "EN"},  // names ignore case
      {"", kLanguage, "Агент обміну", "ua"},
      // Present but empty: no section of that name, every message empty.
      {"[General]\r\nLanguage=\r\n", kLanguage, "", ""},
      {"[General]\r\nLanguage=de\r\n", kLanguage, "", "de"},
      {"", "[ua]\r\nconnection=x\r\n", "", "ua"},  // no FormCaption key
      {"", "[ua]\r\nFormCaption=\r\n", "", "ua"},  // an empty one
      {"", "", "", "ua"},                          // no language.ini at all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config + " | " + c.language);
    FakeMain m(c.config, c.language);
    m.Main().FormCreate();
    EXPECT_EQ(m.Main().LangSection, c.section);
    EXPECT_EQ(m.window.Caption(), c.caption + kBlanksAndVersion);
  }
}

TEST(FormCreate, DialsInTheChosenLanguageAndHangsUpTheEntryStandingAtExit) {
  FakeMain m("[General]\r\nLanguage=en\r\nConnectTo=Office DSL\r\n", kLanguage);
  m.Main().FormCreate();
  EXPECT_EQ(m.dialer.calls, (std::vector<std::string>{"dial:Office DSL"}));
  EXPECT_EQ(m.window.log.items, (std::vector<std::string>{"Connection Office DSL"}));
  // One line was logged, so the log scrolled once.
  EXPECT_EQ(m.window.log.scrollLineDowns, 1);

  // Edited by hand while the program runs: the hang-up names what the file says now.
  WriteFileBytes(m.ConfigPath(), "[General]\r\nLanguage=en\r\nConnectTo=Backup line\r\n");
  // ConnectTo is read again at exit, so the name dialled at start is not the one hung up.
  m.Main().FormDestroy();
  EXPECT_EQ(m.dialer.calls, (std::vector<std::string>{"dial:Office DSL", "hangup:Backup line"}));
  EXPECT_EQ(m.window.log.items.back(), "Connection Backup line");
}

TEST(FormCreate, MissingDialerIsSaidOnceAndNothingIsDialled) {
  FakeMain m("[General]\r\nLanguage=en\r\nConnectTo=Office DSL\r\n",
             kLanguage + "NoDialer=No dialer program:\r\n");
  // The fake reports this program as absent, so neither a dial nor a hang-up is recorded.
  m.dialer.missing = "nmcli";
  m.Main().FormCreate();
  m.Main().FormDestroy();
  EXPECT_TRUE(m.dialer.calls.empty());
  // The connection line appears at start and again at exit, but the complaint about the program
  // comes only the first time.
  EXPECT_EQ(m.window.log.items,
            (std::vector<std::string>{"Connection Office DSL", "No dialer program: nmcli",
                                      "Connection Office DSL"}));
}

TEST(FormCreate, EntryRemovedDuringTheRunIsNotHungUp) {
  FakeMain m("[General]\r\nConnectTo=Office DSL\r\n", kLanguage);
  m.Main().FormCreate();
  // An empty ConnectTo at exit means no hang-up and no log line, so the single line left is the
  // one from dialling.
  WriteFileBytes(m.ConfigPath(), "[General]\r\nConnectTo=\r\n");
  m.Main().FormDestroy();
  EXPECT_EQ(m.dialer.calls, (std::vector<std::string>{"dial:Office DSL"}));
  EXPECT_EQ(m.window.log.items.size(), 1u);
}

TEST(FormCreate, ConfigNamedOnTheCommandLineIsUsedAndConfigIniLeftAlone) {
  // None of these values is expected below, so a setting read from config.ini instead of other.ini
  // shows at once.
  const std::string original = "[General]\r\nTop=7\r\nLeft=8\r\nConnectTo=wrong\r\n";
  // Only the first argument names the configuration; the second is neither read nor created.
  FakeMain m(original, kLanguage, {"other.ini", "ignored.ini"});
  WriteFileBytes(m.dir.File("other.ini"), "; kept\r\n[General]\r\nLanguage=en\r\n");
  m.Main().FormCreate();
  EXPECT_EQ(m.Main().ConfigIni->FileName(), m.dir.File("other.ini"));
  EXPECT_EQ(m.window.Top(), 100);
  EXPECT_EQ(m.window.Left(), 100);
  EXPECT_TRUE(m.dialer.calls.empty());
  // language.ini still comes from the program folder.
  EXPECT_EQ(m.window.Caption(), "Exchange Agent" + kBlanksAndVersion);

  // Only Top moves, but both coordinates are stored: Left=100 is written as well, and the comment
  // line at the head of the file survives.
  m.window.SetTop(321);
  m.Main().FormDestroy();
  EXPECT_EQ(ReadFileBytes(m.dir.File("other.ini")),
            "; kept\r\n[General]\r\nLanguage=en\r\nTop=321\r\nLeft=100\r\n");
  EXPECT_EQ(ReadFileBytes(m.ConfigPath()), original);
  EXPECT_FALSE(std::filesystem::exists(m.dir.File("ignored.ini")));
}

TEST(FormCreate, RemovesWhatAnInterruptedRunLeftAndNothingElse) {
  // Downloads go to a folder apart from the program's, so the removal has to follow each ToFile
  // and not just sweep the program folder.
  TempDir folder;
  auto at = [&](const std::string& name) { return folder.File(name); };
  const std::string sub = at("sub") + PathSeparator();
  FakeMain m("[General]\r\nToFile=" + at("general.zip") + "\r\n" +
             "[Shop]\r\nToFile=" + at("shop.zip") + "\r\n" + "[Base]\r\nToFile=" + sub +
             "base.zip\r\n" + "[AutoUpdate]\r\nToFile=" + at("agent.updated") + "\r\n" +
             "[Dir]\r\nToFile=" + at("folder.zip") + "\r\n" + "[NoPath]\r\nToFile=\r\n[NoKey]\r\n" +
             "[Resumable]\r\nToFile=" + at("kept.zip") + "\r\n");
  std::filesystem::create_directory(at("sub"));
  // A folder that bears the name of a partial file must survive, since only files are left by a
  // broken transfer.
  std::filesystem::create_directory(at("folder.zip.part"));
  struct Case {
    std::string path;
    bool removed;
  };
  // A partial file goes only if its whole path is the ToFile of a downloading section plus
  // ".part". For example, base.zip.part is removed in sub, where [Base] points, and stays in the
  // parent folder. The configuration's temporary file needs the middle piece in its name:
  // "~config.ini.tmp" stays.
  const Case cases[] = {
      {at("shop.zip.part"), true},
      {sub + "base.zip.part", true},
      {at("agent.updated.part"), true},
      {at("agent.updated.sig.part"), true},  // the release's signature, received beside it
      {m.dir.File("~config.ini.0123abcd.tmp"), true},
      {at("shop.zip"), false},
      {at("shop.zip.sig.part"), false},  // only the release comes with a signature
      {at("shop.zip.part.old"), false},
      {at("shop.zip.parts"), false},
      {at("shop.part"), false},
      {sub + "shop.zip.part", false},
      {at("base.zip.part"), false},
      {at("agent.updated"), false},
      {at("agent.updated.sig"), false},
      {at("general.zip.part"), false},  // [General] downloads nothing
      {at("other.zip.part"), false},    // no section's
      {m.dir.File("~config.ini.tmp"), false},
      {m.dir.File("~language.ini.0123abcd.tmp"), false},
  };
  // The files all exist before FormCreate, so one that is gone afterwards was removed by the
  // start.
  for (const Case& c : cases) WriteFileBytes(c.path, "partial");
  // A transfer that broke off, with the record of what it holds: the next one goes on from it.
  WriteFileBytes(at("kept.zip.part"), "partial");
  // The record beside it is what saves kept.zip.part; its last number, 7, equals the length of
  // "partial". The other partial files have no such record.
  WriteFileBytes(at("kept.zip.part.info"), FormatPartialRecord({1, 100, 7}));
  m.Main().FormCreate();
  for (const Case& c : cases) EXPECT_EQ(std::filesystem::exists(c.path), !c.removed) << c.path;
  EXPECT_TRUE(std::filesystem::is_directory(at("folder.zip.part")));
  EXPECT_TRUE(std::filesystem::exists(at("kept.zip.part")));
  EXPECT_TRUE(std::filesystem::exists(at("kept.zip.part.info")));
  EXPECT_EQ(m.Main().Sections.size(), 8u);
  // The removal is silent: nothing is written to the log about it.
  EXPECT_TRUE(m.window.log.items.empty());
}

TEST(FormDestroy, RefusedWriteShowsTheErrorWithTheFullPath) {
  // The file read at start is taken away while the program runs and a folder put in its place:
  // the position cannot be stored.
  FakeMain m("[General]\r\nTop=7\r\n", kLanguage, {"x.ini"});
  // Top=5 differs from the 7 in config.ini, so the check below proves that x.ini was the file
  // read.
  WriteFileBytes(m.dir.File("x.ini"), "[General]\r\nTop=5\r\nCloseWhenDone=1\r\n");
  ASSERT_TRUE(m.Main().Dispatch([&] { m.Main().FormCreate(); }));
  EXPECT_EQ(m.window.Top(), 5);
  // The file has to go first, because a folder cannot be created under a name already taken by a
  // file.
  std::filesystem::remove(m.dir.File("x.ini"));
  std::filesystem::create_directory(m.dir.File("x.ini"));
  EXPECT_FALSE(m.Main().Dispatch([&] { m.Main().FormDestroy(); }));
  ASSERT_EQ(m.boxes.errors.size(), 1u);
  // The full path as the system spells it: separators may be turned and doubled ones merged.
  EXPECT_EQ(SameSeparators(m.boxes.errors[0]),
            SameSeparators("Unable to write to " + m.dir.Path() + "/x.ini."));
  // In the log too; and the key cannot be read any more: the box waits its default time.
  EXPECT_EQ(m.window.log.items, m.boxes.errors);
  // CloseWhenDone=1 stood in the file at start, but it is read again when the box opens. With the
  // file gone the run counts as attended, so the wait is 0 and not 120.
  EXPECT_EQ(m.boxes.waits, std::vector<int>{0});
  EXPECT_EQ(m.Main().runStatus.Result(), RunResult::kCycleError);
  // A refused write does not fall back to config.ini.
  EXPECT_EQ(ReadFileBytes(m.ConfigPath()), "[General]\r\nTop=7\r\n");
}

// Every box of a run is in the log; with CloseWhenDone it is given BoxTimeout to wait for a
// person, and one that answered itself says so.
TEST(RunBoxes, WaitBoxTimeoutOnlyInAnUnattendedRunAndAreLogged) {
  struct Case {
    const char* generalKeys;
    int seconds;
  };
  // Without CloseWhenDone the timeout is ignored. With it, a missing or negative BoxTimeout gives
  // 120, while an explicit 0 is kept.
  const Case cases[] = {
      {"BoxTimeout=5\r\n", 0},
      {"CloseWhenDone=1\r\n", 120},
      {"CloseWhenDone=1\r\nBoxTimeout=5\r\n", 5},
      {"CloseWhenDone=1\r\nBoxTimeout=0\r\n", 0},
      {"CloseWhenDone=1\r\nBoxTimeout=-3\r\n", 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.generalKeys);
    FakeMain m(std::string("[General]\r\nLanguage=en\r\nLogFile=agent.log\r\n") + c.generalKeys,
               "[en]\r\nBoxAnsweredItself=No answer:\r\n");
    // The fake claims this in each row, so the rows with 0 seconds show that no such line is
    // logged when the box had no time limit.
    m.boxes.answerItself = true;
    m.Main().FormCreate();
    EXPECT_FALSE(m.Main().Dispatch([] { throw std::runtime_error("Disk full"); }));
    // False stands for Cancel, the answer given when nobody retries. The carriage return inside
    // the text becomes a blank in the log.
    EXPECT_FALSE(m.Main().Boxes().AskRetry("Locked.\rRetry?"));
    EXPECT_EQ(m.boxes.waits, (std::vector<int>{c.seconds, c.seconds}));
    std::vector<std::string> expected{"Disk full."};
    if (c.seconds > 0) expected.push_back("No answer: OK");
    expected.push_back("Locked. Retry?");
    if (c.seconds > 0) expected.push_back("No answer: Cancel");
    EXPECT_EQ(m.window.log.items, expected);
    const std::string file = ReadFileBytes(m.dir.File("agent.log"));
    // The leading blank is the one between the time and the text, so the box's line is dated like
    // any other.
    EXPECT_NE(file.find(" Disk full.\r\n"), std::string::npos) << file;
    EXPECT_EQ(m.Main().runStatus.Result(), RunResult::kCycleError);
  }
}

TEST(AddLog, AddsOneLineAndScrollsOneLinePerCall) {
  FakeMain m("\r\n");
  m.Main().FormCreate();
  m.Main().AddLog("first");
  // An empty text still takes a line of its own and one scroll.
  m.Main().AddLog("");
  m.Main().AddLog("third");
  EXPECT_EQ(m.window.log.items, (std::vector<std::string>{"first", "", "third"}));
  EXPECT_EQ(m.window.log.scrollLineDowns, 3);
  // Without a LogFile key no file is started under a name of the program's own.
  EXPECT_FALSE(std::filesystem::exists(m.dir.File("exchange-agent.log")));
}

// "YYYY-MM-DD HH:MM:SS <text>" CR LF per line, local time.
void ExpectLogLines(const std::string& file, const std::vector<std::string>& texts,
                    const DateTimeParts& before, const DateTimeParts& after) {
  std::string content = ReadFileBytes(file);
  // Groups 1 to 3 are the date, 4 to 6 the time and 7 the text, which cannot hold a line break, so
  // one match is one line.
  std::regex line(R"((\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d) ([^\r\n]*)\r\n)");
  auto it = std::sregex_iterator(content.begin(), content.end(), line);
  // Where the previous match ended. Each match must begin there and the last must end with the
  // file, so bytes that fit no line cannot slip through.
  size_t consumed = 0;
  std::vector<std::string> seen;
  for (; it != std::sregex_iterator(); ++it) {
    EXPECT_EQ(static_cast<size_t>(it->position()), consumed) << "stray text in " << content;
    consumed = static_cast<size_t>(it->position() + it->length());
    int year = std::stoi((*it)[1]), month = std::stoi((*it)[2]), day = std::stoi((*it)[3]);
    // Midnight may pass between the two readings of the clock, so the day of either one is
    // accepted, and likewise the hour below. Minutes and seconds are checked only for their form.
    bool sameDay = (year == before.year && month == before.month && day == before.day) ||
                   (year == after.year && month == after.month && day == after.day);
    EXPECT_TRUE(sameDay) << it->str();
    int hour = std::stoi((*it)[4]);
    EXPECT_TRUE(hour == before.hour || hour == after.hour) << it->str();
    seen.push_back((*it)[7]);
  }
  EXPECT_EQ(consumed, content.size()) << content;
  EXPECT_EQ(seen, texts);
}

TEST(AddLog, LogFileGetsEveryLineWithItsLocalTime) {
  struct Case {
    std::string value;     // [General] LogFile
    std::string relative;  // where it lands, under a temp folder
  } cases[] = {
      {"agent.log", "agent.log"},
      {"\"logs/agent.log\"", "logs/agent.log"},  // quotes removed, relative to the folder
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    FakeMain m("[General]\r\nLogFile=" + c.value + "\r\nConnectTo=line 1\r\n", kLanguage);
    // Only the second row names a subfolder, and it must exist before the first line is logged.
    if (c.relative.find('/') != std::string::npos)
      std::filesystem::create_directory(m.dir.File("logs"));
    DateTimeParts before = DecodeDateTime(NowLocal());
    m.Main().FormCreate();
    m.Main().AddLog("Завантаження 12.03.2024");
    DateTimeParts after = DecodeDateTime(NowLocal());
    ExpectLogLines(m.dir.File(c.relative), {"З'єднання line 1", "Завантаження 12.03.2024"}, before,
                   after);
    EXPECT_EQ(m.window.log.items.size(), 2u);
  }
}

TEST(AddLog, LogFileGetsOneDatedLineForEachLineOfAnEntry) {
  // CR LF, a lone LF and a lone CR each end a line, and empty lines are dropped:
  // "first\n\nsecond\r\n" gives two. An entry with nothing else in it still gets one dated line
  // without text, and leading blanks are kept.
  struct Case {
    std::string entry;
    std::vector<std::string> lines;
  } cases[] = {
      {"550-No such file\r\n550 End", {"550-No such file", "550 End"}},
      {"first\n\nsecond\r\n", {"first", "second"}},
      {"lone CR\rafter it\r", {"lone CR", "after it"}},
      {"\r\n\r\n", {""}},
      {"", {""}},
      {"  indented", {"  indented"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    FakeMain m("[General]\r\nLogFile=agent.log\r\n");
    DateTimeParts before = DecodeDateTime(NowLocal());
    m.Main().FormCreate();
    m.Main().AddLog(c.entry);
    DateTimeParts after = DecodeDateTime(NowLocal());
    ExpectLogLines(m.dir.File("agent.log"), c.lines, before, after);
    // The visible log keeps the entry as one line.
    EXPECT_EQ(m.window.log.items, (std::vector<std::string>{c.entry}));
  }
}

TEST(AddLog, AbsoluteLogFileAppendsToWhatIsThere) {
  TempDir elsewhere;
  std::string file = elsewhere.File("shared.log");
  WriteFileBytes(file, "2020-01-01 00:00:00 older\r\n");
  FakeMain m("[General]\r\nLogFile=" + file + "\r\n");
  DateTimeParts before = DecodeDateTime(NowLocal());
  m.Main().FormCreate();
  m.Main().AddLog("newer");
  DateTimeParts after = DecodeDateTime(NowLocal());
  std::string content = ReadFileBytes(file);
  // Fatal on failure, because the cut below relies on these 27 bytes being at the start.
  ASSERT_EQ(content.rfind("2020-01-01 00:00:00 older\r\n", 0), 0u);
  // The old line is cut off (10 for the date, 1, 8 for the time, 1, 5 for "older", 2 for CR LF),
  // since its day in 2020 would fail the day check.
  WriteFileBytes(file, content.substr(27));
  ExpectLogLines(file, {"newer"}, before, after);
}

TEST(AddLog, LogFileThatCannotBeWrittenCostsOnlyTheCopy) {
  FakeMain m("[General]\r\nLogFile=no-such-folder/agent.log\r\n");
  m.Main().FormCreate();
  // True means that the failure to write stayed inside AddLog and did not reach Dispatch as an
  // error.
  EXPECT_TRUE(m.Main().Dispatch([&] { m.Main().AddLog("still shown"); }));
  EXPECT_EQ(m.window.log.items, (std::vector<std::string>{"still shown"}));
  EXPECT_TRUE(m.boxes.errors.empty());
}

TEST(AddLog, LogFileSetWhileRunningIsPickedUp) {
  FakeMain m("[General]\r\n");
  m.Main().FormCreate();
  // No LogFile is set yet, so this line goes to the window alone and is not copied later.
  m.Main().AddLog("before");
  // The key is looked up for each entry, so the running program needs no restart.
  WriteFileBytes(m.ConfigPath(), "[General]\r\nLogFile=late.log\r\n");
  m.Main().AddLog("after");
  std::string content = ReadFileBytes(m.dir.File("late.log"));
  EXPECT_EQ(content.find("before"), std::string::npos);
  EXPECT_NE(content.find(" after\r\n"), std::string::npos);
}

// Past LogFileMaxKiB the file becomes name + ".1" (an older one replaced) and the line starts
// a new one; below it, or with 0, it only grows.
TEST(AddLog, LogFilePastItsLimitIsRenamedAndStartedAnew) {
  struct Case {
    const char* keys;
    size_t sizeBefore;
    bool rotated;
  };
  // The size before the new line is what counts: 1024 bytes reach a limit of 1 KiB and 1023 do
  // not, even though the line then carries the file past it. Without the key the limit is 10240
  // KiB.
  const Case cases[] = {
      {"LogFileMaxKiB=1\r\n", 1024, true},
      {"LogFileMaxKiB=1\r\n", 1023, false},
      {"LogFileMaxKiB=0\r\n", 100000, false},
      {"", 10240 * 1024 - 1, false},
      {"", 10240 * 1024, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.keys) + std::to_string(c.sizeBefore));
    FakeMain m(std::string("[General]\r\nLogFile=agent.log\r\n") + c.keys);
    const std::string earlier(c.sizeBefore, 'x');
    WriteFileBytes(m.dir.File("agent.log"), earlier);
    // An older copy is already there, so the rename has to replace it rather than fail on it.
    WriteFileBytes(m.dir.File("agent.log.1"), "the oldest");
    m.Main().FormCreate();
    m.Main().AddLog("new line");
    const std::string now = ReadFileBytes(m.dir.File("agent.log"));
    // The stamp has a fixed width, so any date will do for the length. The new line takes 30
    // bytes: the file ends at 30 when rotated, and at 1053 when it held 1023.
    EXPECT_EQ(now.size(), (c.rotated ? 0 : c.sizeBefore) +
                              std::string("2026-01-01 00:00:00 new line\r\n").size());
    EXPECT_EQ(ReadFileBytes(m.dir.File("agent.log.1")), c.rotated ? earlier : "the oldest");
  }
}

TEST(LogMouseMove, HintHoldsEveryLineEachEndedByCrLf) {
  FakeMain m("\r\n");
  m.Main().FormCreate();
  EXPECT_FALSE(m.window.log.showHint);
  // The hint is switched on by the first move even while the log is empty.
  m.Main().logMouseMove();
  EXPECT_EQ(m.window.log.Hint(), "");
  EXPECT_TRUE(m.window.log.showHint);
  for (int i = 0; i < 500; ++i) m.Main().AddLog("line " + std::to_string(i));
  // The text is rebuilt from the log at the move, so the lines added since the last one are in it,
  // none cut off.
  m.Main().OnLogMouseMove();
  std::string expected;
  for (int i = 0; i < 500; ++i) expected += "line " + std::to_string(i) + "\r\n";
  EXPECT_EQ(m.window.log.Hint(), expected);
  EXPECT_TRUE(m.window.log.showHint);
}

}  // namespace
