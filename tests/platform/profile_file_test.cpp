/*
 * Exercises TIniFile on real files in a temporary folder: parsing, typed reads, the section list,
 * writes, removal of leftover temporary files and the error of a refused write. A typical test
 * puts exact bytes into config.ini, acts through a TIniFile and compares the value read or the
 * bytes of the whole file. The tests of remembered content depend on the file's time stamps, so
 * they wait until its last change is old enough or set the file clock themselves. They count reads
 * through a hook that a helper object installs and clears when it goes, so two helpers of one kind
 * must not overlap.
 */
#include "platform/profile_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/program_path.h"
#include "tests/fakes/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The single H writes the hour without a leading zero, as in 9:05:09, which the test of typed
// writes expects.
RegionalForms Russian() {
  RegionalForms f;
  f.shortDateFormat = "dd.MM.yyyy";
  f.longTimeFormat = "H:mm:ss";
  f.dateSeparator = ".";
  f.timeSeparator = ":";
  return f;
}

// Each test gets its own folder, so config.ini does not exist until the test puts or writes it.
// Ini() makes a new object at each call; a test about what one object remembers has to keep that
// object in a variable.
class ProfileFile : public ::testing::Test {
 protected:
  std::string Path() const { return dir.File("config.ini"); }
  TIniFile Ini() const { return TIniFile(Path(), Russian()); }
  void Put(const std::string& bytes) const { WriteFileBytes(Path(), bytes); }
  std::string Bytes() const { return ReadFileBytes(Path()); }
  // Lists folders as well as files. The order of a directory_iterator is unspecified, so the
  // result suits a comparison with a single expected name; more names would need sorting first.
  std::vector<std::string> FolderNames() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.Path())) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }
  TempDir dir;
};

// Appears in none of the test files, so getting it back means the key was not found, as opposed to
// found and empty.
const char kDefault[] = "<default>";

// One file holds all the odd lines, so that each also shows it does not disturb its neighbours.
// "[NoClose" is no header, hence the key after it still belongs to [Unix]. A header's name runs to
// the last bracket, so "[B] ]" is named "B]"; blanks around the name and text after the bracket
// are dropped. Bytes beyond ASCII come back unchanged.
TEST_F(ProfileFile, ReadsValuesByTheFormatRules) {
  Put("; a comment=with an equals sign\r\n"
      "Orphan=before any section\r\n"
      "[General]\r\n"
      "Language=ua\r\n"
      "  Spaced   =   padded value  \r\n"
      "Tabbed\t=\tx\t\r\n"
      "Quoted=\"  inner  \"\r\n"
      "Single='single'\r\n"
      "Mixed=\"x'\r\n"
      "Lone=\"\r\n"
      "Twice=\"\"quoted\"\"\r\n"
      "Empty=\r\n"
      "Equals=a=b=c\r\n"
      "Dup=first\r\n"
      "Dup=second\r\n"
      "Cyr=\xcf\xf0\xe8\xe2\xb3\xf2\r\n"
      "no equals sign here\r\n"
      "[general]\r\n"
      "Later=seen only in a second [General]\r\n"
      "[Unix]\n"
      "Key=lf only\n"
      "[NoClose\r\n"
      "InNoClose=belongs to [Unix]\r\n"
      "[B] ]\r\n"
      "k3=up to the last bracket\r\n"
      "  [ Spaced Section ]  trailing\r\n"
      "k=last line, no line end");
  struct Case {
    const char* section;
    const char* key;
    std::string expected;
  };
  const Case cases[] = {
      {"General", "Language", "ua"},
      {"GENERAL", "language", "ua"},  // names match whatever their letter case
      {"General", "Spaced", "padded value"},
      {"General", "Tabbed", "x"},
      {"General", "Quoted", "  inner  "},  // blanks inside the quotes stay
      {"General", "Single", "single"},
      {"General", "Mixed", "\"x'"},  // not a pair
      {"General", "Lone", "\""},
      {"General", "Twice", "\"quoted\""},  // only one pair goes
      {"General", "Empty", ""},            // present and empty is not missing
      {"General", "Equals", "a=b=c"},
      {"General", "Dup", "first"},  // the first occurrence wins
      {"General", "Cyr", "\xcf\xf0\xe8\xe2\xb3\xf2"},
      {"General", "Later", kDefault},  // ... of a section too
      {"General", "Orphan", kDefault},
      {"General", "no equals sign here", kDefault},
      {"General", "; a comment", kDefault},
      {"Unix", "Key", "lf only"},
      {"Unix", "InNoClose", "belongs to [Unix]"},
      {"NoClose", "InNoClose", kDefault},
      {"B]", "k3", "up to the last bracket"},
      {"B", "k3", kDefault},
      {"Spaced Section", "k", "last line, no line end"},
      {"General", "Missing", kDefault},
      {"Missing", "Language", kDefault},
  };
  const TIniFile ini = Ini();
  for (const Case& c : cases) {
    EXPECT_EQ(ini.ReadString(c.section, c.key, kDefault), c.expected)
        << "[" << c.section << "] " << c.key;
  }
  // A missing file is no error for a reader: the default comes back.
  EXPECT_EQ(TIniFile(dir.File("absent.ini"), Russian()).ReadString("General", "Language", "ua"),
            "ua");
}

// The limit applies to the value after its quotes are removed. The quoted one takes 2049
// characters in the file and still comes back whole; cutting first would lose the closing quote
// and leave the opening one in the value.
TEST_F(ProfileFile, CutsValuesAt2047Characters) {
  const std::string a2047(2047, 'a'), b3000(3000, 'b');
  Put("[S]\r\nExact=" + a2047 + "\r\nLong=" + b3000 + "\r\nQuoted=\"" + a2047 + "\"\r\n");
  const TIniFile ini = Ini();
  EXPECT_EQ(ini.ReadString("S", "Exact", ""), a2047);
  EXPECT_EQ(ini.ReadString("S", "Long", ""), std::string(2047, 'b'));
  EXPECT_EQ(ini.ReadString("S", "Quoted", ""), a2047);
}

// A number is an optional sign, then decimal digits or a hex prefix ($, x or 0x, in either case)
// with hex digits: "-$10" is -(1 * 16) = -16. Anything left over, or a prefix or sign with no
// digits, gives the default.
TEST_F(ProfileFile, ReadsIntegersOnlyWhenTheWholeValueIsOne32BitNumber) {
  struct Case {
    const char* value;
    int32_t expected;  // 100 is the default
  };
  // The limits are checked on both sides. "$80000000" is 2147483648, one more than the largest
  // value, and gives the default; it does not wrap to a negative number. The smallest value is
  // spelled as a subtraction because 2147483648 does not fit a 32-bit int.
  const Case cases[] = {
      {"0", 0},
      {"42", 42},
      {"-42", -42},
      {"+7", 7},
      {"007", 7},
      {"\"  12\"", 12},   // leading blanks (kept by the quotes) are allowed
      {"\"12  \"", 100},  // trailing ones are not
      {"$1F", 31},
      {"$1f", 31},
      {"x1F", 31},
      {"X10", 16},
      {"0x1F", 31},
      {"0X1f", 31},
      {"-$10", -16},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"$7FFFFFFF", 2147483647},
      {"2147483648", 100},
      {"-2147483649", 100},
      {"$80000000", 100},
      {"99999999999999999999", 100},
      {"", 100},
      {"abc", 100},
      {"12abc", 100},
      {"1 2", 100},
      {"1.5", 100},
      {"True", 100},
      {"0x", 100},
      {"$", 100},
      {"-", 100},
      {"$G", 100},
      {"0x1G", 100},
  };
  for (const Case& c : cases) {
    Put(std::string("[General]\r\nTop=") + c.value + "\r\n");
    EXPECT_EQ(Ini().ReadInteger("General", "Top", 100), c.expected) << c.value;
  }
  EXPECT_EQ(Ini().ReadInteger("General", "Missing", -5), -5);
}

// The value is read as an integer and anything but 0 is true. Words are not numbers, so they give
// the default: "false" reads as true when the default is true. Where the two columns differ, the
// default decided; where they agree, the value did.
TEST_F(ProfileFile, ReadsBooleansAsIntegers) {
  struct Case {
    const char* value;
    bool withTrueDefault, withFalseDefault;
  };
  const Case cases[] = {
      {"1", true, true},  {"0", false, false},  {"2", true, true},     {"0x1", true, true},
      {"-1", true, true}, {"$0", false, false}, {"True", true, false}, {"false", true, false},
      {"", true, false},  {"yes", true, false},
  };
  for (const Case& c : cases) {
    Put(std::string("[S]\r\nNeedLoad=") + c.value + "\r\n");
    EXPECT_EQ(Ini().ReadBool("S", "NeedLoad", true), c.withTrueDefault) << c.value;
    EXPECT_EQ(Ini().ReadBool("S", "NeedLoad", false), c.withFalseDefault) << c.value;
  }
  EXPECT_TRUE(Ini().ReadBool("S", "Missing", true));
  EXPECT_FALSE(Ini().ReadBool("S", "Missing", false));
}

TEST_F(ProfileFile, ReadsDateTimesInTheRegionalForms) {
  DateTimeParts p;
  p.year = 2026;
  p.month = 12;
  p.day = 22;
  // Encoded before the hour is set, so this is midnight of the day; the same parts then go on to
  // make withTime.
  const TDateTime day = EncodeDateTime(p);
  p.hour = 14;
  p.minute = 5;
  p.second = 9;
  const TDateTime withTime = EncodeDateTime(p);
  // The date fields keep their defaults, which stand for day 0. What remains is the part of a day:
  // 14:05:09 is 50709 of 86400 seconds, about 0.587.
  DateTimeParts timeOnly;
  timeOnly.hour = 14;
  timeOnly.minute = 5;
  timeOnly.second = 9;
  struct Case {
    const char* value;
    TDateTime expected;  // -7 is the default
  };
  // A text that does not fit the forms gives the default as a whole. "31.02.2026" has the right
  // shape but names no real day, and it is refused, not carried over into March.
  const Case cases[] = {
      {"22.12.2026", day},
      {"22.12.2026 14:05:09", withTime},
      {"\"22.12.2026 14:05:09\"", withTime},
      {"14:05:09", EncodeDateTime(timeOnly)},  // a time alone: that time on day 0
      {"", -7},
      {"not a date", -7},
      {"12/22/2026", -7},
      {"31.02.2026", -7},
  };
  for (const Case& c : cases) {
    Put(std::string("[S]\r\nLastDownLoaded=") + c.value + "\r\n");
    EXPECT_DOUBLE_EQ(Ini().ReadDateTime("S", "LastDownLoaded", -7), c.expected) << c.value;
  }
  // Two-digit years are placed around the current year.
  RegionalForms shortYear = Russian();
  shortYear.shortDateFormat = "dd.MM.yy";
  const int thisYear = DecodeDateTime(NowLocal()).year;
  // In 2026 this writes "01.06.26", and the 26 must come back as 2026. Taking the year from the
  // clock keeps the test valid in later years.
  Put("[S]\r\nLastDownLoaded=01.06." + std::to_string(thisYear % 100) + "\r\n");
  EXPECT_EQ(DecodeDateTime(TIniFile(Path(), shortYear).ReadDateTime("S", "LastDownLoaded", 0)).year,
            thisYear);
}

// One object is kept throughout. Its first read finds no file, and that answer must not be
// remembered: the file appears later and its content has to show at the next read.
TEST_F(ProfileFile, SeesEveryChangeMadeToTheFileMeanwhile) {
  const TIniFile ini = Ini();
  EXPECT_EQ(ini.ReadString("General", "Language", "ua"), "ua");
  Put("[General]\r\nLanguage=en\r\n");
  EXPECT_EQ(ini.ReadString("General", "Language", "ua"), "en");
  Put("[General]\r\nLanguage=ru\r\n[X]\r\n");
  EXPECT_EQ(ini.ReadString("General", "Language", "ua"), "ru");
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"General", "X"}));
}

TEST_F(ProfileFile, FindsEverySectionAndKeyOfALargeFileByTheFirstOfItsName) {
  // Enough names for the lookup to meet many that share the start of their hash slots.
  const int kSections = 1500;  // their list still fits the section list buffer
  std::string file = "Orphan=none\r\n";
  for (int i = 0; i < kSections; ++i) {
    const std::string n = std::to_string(i);
    // Each section carries its own number in its values, so a lookup that lands in the wrong
    // section shows. The commented ToFile and the second User are decoys that must not be
    // returned.
    file += "[Base" + n + "]\r\nToFile=to" + n + "\r\nNeedLoad=" + std::to_string(i % 2) +
            "\r\n; ToFile=commented " + n + "\r\nUser=u" + n + "\r\nUser=second " + n + "\r\n";
  }
  // A later section of a name already there, in another letter case: never read.
  file += "[BASE7]\r\nToFile=late\r\nExtra=late\r\n";
  // Letters beyond ASCII are not folded: \xc0 and \xe0 are the capital and small A of
  // cp1251, and two sections.
  file += "[\xc0]\r\nk=capital\r\n[\xe0]\r\nk=small\r\n";
  Put(file);
  const TIniFile ini = Ini();
  for (int i = 0; i < kSections; ++i) {
    const std::string n = std::to_string(i);
    // ASSERT stops at the first wrong name; a broken lookup would otherwise report thousands of
    // failures.
    ASSERT_EQ(ini.ReadString("Base" + n, "ToFile", kDefault), "to" + n);
    ASSERT_EQ(ini.ReadString("bASE" + n, "tofile", kDefault), "to" + n);
    ASSERT_EQ(ini.ReadBool("Base" + n, "NEEDLOAD", true), i % 2 == 1) << n;
    ASSERT_EQ(ini.ReadString("Base" + n, "User", kDefault), "u" + n);
    ASSERT_EQ(ini.ReadString("Base" + n, "Orphan", kDefault), kDefault);
  }
  // Extra stands only in the later [BASE7]. The search must end at the first section of that name,
  // even when the key is not in it.
  EXPECT_EQ(ini.ReadString("Base7", "Extra", kDefault), kDefault);
  // One past the last number, and a bare prefix of the numbered names: neither may match.
  EXPECT_EQ(ini.ReadString("Base1500", "ToFile", kDefault), kDefault);
  EXPECT_EQ(ini.ReadString("Base", "ToFile", kDefault), kDefault);
  EXPECT_EQ(ini.ReadString("\xc0", "k", kDefault), "capital");
  EXPECT_EQ(ini.ReadString("\xe0", "K", kDefault), "small");
  const std::vector<std::string> names = ini.ReadSections();
  // The three extra names are BASE7 and the two one-letter sections. The loop's names take indexes
  // 0 to 1499, so BASE7 is at 1500: the list keeps repeated names although lookups pass them over.
  ASSERT_EQ(names.size(), static_cast<size_t>(kSections) + 3);
  EXPECT_EQ(names[kSections], "BASE7");
}

// How long ago a file must have changed for what was read of it to be trusted while its stamp
// stays the same: a tick of the file system's clock, taken as 2 s where it keeps no fraction
// of a second and 100 ms otherwise.
void WaitPastLastChange(const std::string& path) {
  FileState stamp;
  ASSERT_TRUE(QueryFileState(path, stamp));
  // The later of the two times counts, since some changes, such as setting the write time, show
  // only in the other one.
  const int64_t latest = std::max(stamp.modified, stamp.changed);
  // In nanoseconds. A stamp that divides evenly by a second is taken as one without fractions and
  // waits 2.1 s; others wait 150 ms. Both are a little more than the tick itself, so that the next
  // read is clearly past it.
  const int64_t tick = latest % 1000000000 == 0 ? 2100000000 : 150000000;
  // There is no upper limit: with a stamp an hour ahead this would wait that hour. Set such a
  // stamp back before calling.
  while (FileClockNow() <= latest + tick) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Counts the reads of one file's content while it lives.
class ReadCounter {
 public:
  explicit ReadCounter(std::string path) : path_(std::move(path)) {
    // The hook keeps a pointer to this object, so the counter must stay where it was built while
    // the hook is set. Paths are compared as text: only reads under exactly this spelling count,
    // and those of other files, such as a temporary copy, do not.
    SetFileReadHook([this](const std::string& p) { count_ += p == path_; });
  }
  ~ReadCounter() { SetFileReadHook(nullptr); }
  int count() const { return count_; }

 private:
  std::string path_;
  int count_ = 0;
};

// The file clock at a time the test sets, while it lives.
class FileClockAt {
 public:
  explicit FileClockAt(int64_t now) {
    // The time is copied and stands still. WaitPastLastChange would not end under this clock if it
    // had to wait at all.
    SetFileClockHook([now] { return now; });
  }
  ~FileClockAt() { SetFileClockHook(nullptr); }
};

// The file is written once and the clock is moved around its stamp, so no case has to wait. A
// count of 3 means each read went to the file; 1 means the first read served the other two.
TEST_F(ProfileFile, WhatWasReadIsTrustedOnlyWhenReadMoreThanATickAfterTheLastChange) {
  Put("[General]\r\nLanguage=en\r\n");
  FileState stamp;
  ASSERT_TRUE(QueryFileState(Path(), stamp));
  const int64_t latest = std::max(stamp.modified, stamp.changed);
  const int64_t ms = 1000000;
  // The exact limit, without the margin that WaitPastLastChange adds, because the cases below test
  // its very edge.
  const int64_t tick = latest % (1000 * ms) == 0 ? 2000 * ms : 100 * ms;
  const struct {
    const char* why;
    int64_t readAt;
    int reads;  // of three reads of a value
  } cases[] = {
      {"within the tick", latest + tick / 2, 3},
      {"exactly a tick after", latest + tick, 3},
      {"just over a tick after", latest + tick + 1, 1},
      {"long after", latest + 3600 * 1000 * ms, 1},
  };
  for (const auto& c : cases) {
    // Set before the first read, because the time of that read decides whether its content may be
    // kept.
    const FileClockAt clock(c.readAt);
    ReadCounter reads(Path());
    const TIniFile ini = Ini();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ini.ReadString("General", "Language", kDefault), "en");
    EXPECT_EQ(reads.count(), c.reads) << c.why;
  }
}

TEST_F(ProfileFile, AnUnchangedFileIsReadOnceAndAFreshlyChangedOneAtEachRead) {
  Put("[General]\r\nLanguage=en\r\nTop=$10\r\n[Shop]\r\nNeedLoad=1\r\n"
      "LastDownLoaded=22.12.2026 14:05:09\r\n");
  WaitPastLastChange(Path());
  ReadCounter reads(Path());
  const TIniFile ini = Ini();
  // 20 rounds of 6 calls make 120 lookups from a single read of the file. The missing section
  // belongs to them: an answer of "not there" must not cause another read either.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(ini.ReadString("General", "Language", kDefault), "en");
    EXPECT_EQ(ini.ReadInteger("general", "top", 0), 16);
    EXPECT_TRUE(ini.ReadBool("Shop", "NeedLoad", false));
    // The day number of 22.12.2026 is 46378, so this only makes sure that a date was read and not
    // the default.
    EXPECT_GT(ini.ReadDateTime("Shop", "LastDownLoaded", 0), 46000);
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"General", "Shop"}));
    EXPECT_EQ(ini.ReadString("Missing", "Language", kDefault), kDefault);
  }
  EXPECT_EQ(reads.count(), 1);

  // A file whose last change is not yet well past may still change again within the same tick
  // of the file system's clock, which leaves the stamp as it is: it is read again at each read.
  // Stamped an hour ahead here (as by a share whose clock runs ahead), so that it stays so for
  // the whole test.
  Put("[General]\r\nLanguage=ru\r\n");
  const fs::file_time_type ahead = fs::file_time_type::clock::now() + std::chrono::hours(1);
  fs::last_write_time(Path(), ahead);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ini.ReadString("General", "Language", kDefault), "ru");
  // One read from the first part and three from this loop.
  EXPECT_EQ(reads.count(), 4);
  // Once its time is well past, reading it once more is enough.
  fs::last_write_time(Path(), ahead - std::chrono::hours(2));
  WaitPastLastChange(Path());
  EXPECT_EQ(ini.ReadString("General", "Language", kDefault), "ru");
  const int settled = reads.count();
  EXPECT_EQ(settled, 5);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ini.ReadString("General", "Language", kDefault), "ru");
  EXPECT_EQ(reads.count(), settled);
}

// Rewrites the file in place: the same file (inode, file index), other bytes.
void Overwrite(const std::string& path, const std::string& bytes) {
  // Opening for both input and output keeps the old content and does not create a file. Bytes
  // beyond the new text would stay, so callers must pass a text as long as the file.
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST_F(ProfileFile, SeesAnOutsideChangeOfAFileItHasReadEvenWhenTheSizeStays) {
  // Equal in length, so the size can't give the change away.
  const std::string before = "[General]\r\nLanguage=en\r\n", after = "[General]\r\nLanguage=ru\r\n";
  const fs::file_time_type old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> change;
    const char* expected;
  };
  const Case cases[] = {
      {"rewritten in place, a new write time",
       [&](const std::string& path) {
         Overwrite(path, after);
         fs::last_write_time(path, old + std::chrono::seconds(1));
       },
       "ru"},
      {"rewritten in place, its write time put back",
       [&](const std::string& path) {
         // Size and write time end up as they were. Of the stamp's two times only the one of the
         // last change, which a program can't simply set back, can tell.
         Overwrite(path, after);
         fs::last_write_time(path, old);
       },
       "ru"},
      {"replaced by another file with the same write time",
       [&](const std::string& path) {
         // Built beside the original and given its size and write time before it takes its place,
         // so that neither of these differs afterwards.
         WriteFileBytes(path + ".new", after);
         fs::last_write_time(path + ".new", old);
         ASSERT_TRUE(ReplaceFile(path + ".new", path));
       },
       "ru"},
      {"deleted", [](const std::string& path) { fs::remove(path); }, kDefault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put(before);
    fs::last_write_time(Path(), old);
    // Without the wait each read would go to the file, and the count of 1 below would fail.
    WaitPastLastChange(Path());
    ReadCounter reads(Path());
    const TIniFile ini = Ini();
    EXPECT_EQ(ini.ReadString("General", "Language", kDefault), "en");
    EXPECT_EQ(ini.ReadString("General", "Language", kDefault), "en");
    ASSERT_EQ(reads.count(), 1);  // served from what was read
    c.change(Path());
    EXPECT_EQ(ini.ReadString("General", "Language", kDefault), c.expected);
    // Both versions of the file have the one section; after the deletion the list must be empty
    // too, not the remembered one.
    EXPECT_EQ(ini.ReadSections().size(), fs::exists(Path()) ? 1u : 0u);
  }
  // A deleted file that comes back is read again.
  const TIniFile ini = Ini();
  // Relies on the deletion being the last case of the table: the file is gone at this point.
  EXPECT_EQ(ini.ReadString("General", "Language", kDefault), kDefault);
  Put(before);
  EXPECT_EQ(ini.ReadString("General", "Language", kDefault), "en");
}

TEST_F(ProfileFile, SeesItsOwnWritesAndThoseOfAnotherAtOnce) {
  Put("[General]\r\nTop=1\r\n[Shop]\r\nNeedLoad=0\r\n");
  // Lets both objects keep what they read next, so that the write really meets remembered content
  // that has become old.
  WaitPastLastChange(Path());
  TIniFile ini = Ini();
  const TIniFile other = Ini();  // as a second instance that has read the file before
  EXPECT_FALSE(ini.ReadBool("Shop", "NeedLoad", true));
  EXPECT_FALSE(other.ReadBool("Shop", "NeedLoad", true));
  ini.WriteBool("Shop", "NeedLoad", true);
  EXPECT_TRUE(ini.ReadBool("Shop", "NeedLoad", false));
  EXPECT_TRUE(other.ReadBool("Shop", "NeedLoad", false));
  // The new line goes into the first section and moves everything after it, so positions
  // remembered from before would be wrong now.
  ini.WriteInteger("General", "Left", 7);  // a new key
  EXPECT_EQ(ini.ReadInteger("General", "Left", 0), 7);
  EXPECT_EQ(other.ReadInteger("General", "Left", 0), 7);

  // A write of a value the file holds reads the file once and then serves the reads.
  WaitPastLastChange(Path());
  ReadCounter reads(Path());
  // The value is the same, so the file is read for the comparison and left alone. Its stamp stays
  // old and the five reads are served from memory. A rewrite would make the stamp fresh and send
  // each of them to the file.
  ini.WriteBool("Shop", "NeedLoad", true);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(ini.ReadBool("Shop", "NeedLoad", false));
  EXPECT_EQ(reads.count(), 1);
  // ... and an outside change after it still shows.
  Put("[General]\r\nTop=1\r\n[Shop]\r\nNeedLoad=0\r\n");
  // The default is true, so false can only come from the new content.
  EXPECT_FALSE(ini.ReadBool("Shop", "NeedLoad", true));
}

TEST_F(ProfileFile, ListsSectionsInFileOrderAsSpelled) {
  // A repeated name is listed again (its keys are still read from the first one); "[]" is
  // none, nor is a "[" without "]".
  Put("top=1\r\n[General]\r\n[ AutoUpdate ]\r\nk=v\r\n[]\r\n[Base One]\n[general]\r\n"
      "[NoClose\r\n[B] ]\r\n[\xd0\xc1]\r\n");
  EXPECT_EQ(Ini().ReadSections(), (std::vector<std::string>{"General", "AutoUpdate", "Base One",
                                                            "general", "B]", "\xd0\xc1"}));
  EXPECT_TRUE(TIniFile(dir.File("absent.ini"), Russian()).ReadSections().empty());
}

TEST_F(ProfileFile, CutsTheSectionListAtTheBufferSize) {
  // 163 names of 99 characters take 16,300 bytes with their NULs; the buffer holds 16,384
  // including the list's closing NUL.
  auto name = [](int i, size_t length) {
    std::string n = "S" + std::to_string(1000 + i);
    n.resize(length, 'x');
    return n;
  };
  struct Case {
    size_t lastLength;
    size_t expectedLastLength;
  };
  // Of the 16,384 bytes, 84 are left after the first 163 names. One goes to the list's closing NUL
  // and one to the NUL of the last name, which leaves 82 characters.
  const Case cases[] = {
      {82, 82},  // fills the buffer exactly: kept whole
      {83, 82},  // one byte too many: cut
      {200, 82},
  };
  for (const Case& c : cases) {
    std::string file;
    std::vector<std::string> names;
    for (int i = 0; i < 163; ++i) names.push_back(name(i, 99));
    names.push_back(name(163, c.lastLength));
    names.push_back(name(164, 10));  // never fits
    for (const std::string& n : names) file += "[" + n + "]\r\n";
    Put(file);
    const std::vector<std::string> got = Ini().ReadSections();
    // The cut name is still listed, and the one after it is dropped altogether: 163 + 1.
    ASSERT_EQ(got.size(), 164u) << c.lastLength;
    EXPECT_EQ(got[162], names[162]);
    EXPECT_EQ(got[163], names[163].substr(0, c.expectedLastLength)) << c.lastLength;
  }
  // Without the name that never fits, the exact fit keeps everything.
  std::string file;
  for (int i = 0; i < 163; ++i) file += "[" + name(i, 99) + "]\r\n";
  file += "[" + name(163, 82) + "]\r\n";
  Put(file);
  EXPECT_EQ(Ini().ReadSections().size(), 164u);
  EXPECT_EQ(Ini().ReadSections().back(), name(163, 82));
}

// One write, with the bytes of the whole file before and after it, so that a change to any other
// line shows. The field before is used only when fileExists is set.
struct WriteCase {
  const char* name;
  bool fileExists;
  std::string before;
  const char* section;
  const char* key;
  const char* value;
  std::string after;
  // Another entry of the file, which must read the same before and after.
  const char* keptSection = nullptr;
  // Set both of these or neither: the test looks at keptKey alone and then passes keptSection on.
  const char* keptKey = nullptr;
};

// The first line with the key is replaced as a whole: blanks go, the file's spelling of the key
// and the line's own end stay. A missing key goes after the last entry of the first section of
// that name, ahead of blank lines and comments that lead to the next section. A missing section
// goes to the end of the file. New lines end as the first line does, or in CRLF in an empty file.
TEST_F(ProfileFile, WritesInPlaceAppendsWhatIsMissingAndKeepsEveryOtherLine) {
  // In the rows about a bare CR, the final CR of an LF file counts as an unfinished line end, so
  // "x=1\r" becomes "x=1\n". After "pw\r\r" that would not do: "pw\r\n" would read as "pw", while
  // the value was "pw\r". Both CRs therefore stay and an LF is added, and the kept entry proves
  // that the value reads as before.
  const WriteCase cases[] = {
      {"missing file", false, "", "General", "Top", "5", "[General]\r\nTop=5\r\n"},
      {"empty file", true, "", "General", "Top", "5", "[General]\r\nTop=5\r\n"},
      {"in place", true, "[General]\r\nTop=1\r\nLeft=2\r\n", "General", "Top", "7",
       "[General]\r\nTop=7\r\nLeft=2\r\n"},
      {"in place, names in another case", true, "[General]\r\nTop=1\r\nLeft=2\r\n", "GENERAL",
       "TOP", "7", "[General]\r\nTop=7\r\nLeft=2\r\n"},
      {"in place, blanks go", true, "[General]\r\n  Top =  1 \r\nLeft=2\r\n", "General", "Top", "7",
       "[General]\r\nTop=7\r\nLeft=2\r\n"},
      {"in place in an LF file", true, "[General]\nTop=1\nLeft=2\n", "General", "Top", "7",
       "[General]\nTop=7\nLeft=2\n"},
      {"new key in an LF file", true, "[A]\nx=1\n[B]\n", "A", "z", "3", "[A]\nx=1\nz=3\n[B]\n"},
      {"new key at the end of an LF file", true, "[A]\nx=1", "A", "z", "3", "[A]\nx=1\nz=3\n"},
      {"new section in an LF file", true, "[A]\nx=1", "B", "y", "2", "[A]\nx=1\n[B]\ny=2\n"},
      {"LF file ending in a bare CR", true, "[A]\nx=1\r", "B", "y", "2", "[A]\nx=1\n[B]\ny=2\n"},
      {"LF file whose last value ends in CR, then the bare CR", true, "[Shop]\nPassword=pw\r\r",
       "Shop", "LastDownLoaded", "22.12.2025 12:00:00",
       "[Shop]\nPassword=pw\r\r\nLastDownLoaded=22.12.2025 12:00:00\n", "Shop", "Password"},
      {"same, as a new section", true, "[A]\nx=1\r\r", "B", "y", "2", "[A]\nx=1\r\r\n[B]\ny=2\n",
       "A", "x"},
      {"mixed file: a replaced line keeps its own end", true, "[A]\r\nx=1\ny=2\r\n", "A", "x", "5",
       "[A]\r\nx=5\ny=2\r\n"},
      {"mixed file: new lines take the first line's end", true, "[A]\nx=1\r\n", "A", "z", "3",
       "[A]\nx=1\r\nz=3\n"},
      {"in place on the last line", true, "[General]\r\nTop=1", "General", "Top", "7",
       "[General]\r\nTop=7\r\n"},
      {"new key after the section's last entry", true,
       "[A]\r\nx=1\r\n\r\n; about B\r\n[B]\r\ny=2\r\n", "A", "z", "3",
       "[A]\r\nx=1\r\nz=3\r\n\r\n; about B\r\n[B]\r\ny=2\r\n"},
      {"new key in an empty section", true, "[A]\r\n[B]\r\n", "a", "z", "3",
       "[A]\r\nz=3\r\n[B]\r\n"},
      {"new key in the last section", true, "[A]\r\nx=1\r\n[B]\r\ny=2\r\n", "B", "z", "3",
       "[A]\r\nx=1\r\n[B]\r\ny=2\r\nz=3\r\n"},
      {"new key after a last line with no line end", true, "[A]\r\nx=1", "A", "z", "3",
       "[A]\r\nx=1\r\nz=3\r\n"},
      {"new key after a header with no line end", true, "[A]", "A", "z", "3", "[A]\r\nz=3\r\n"},
      {"new section at the end", true, "[A]\r\nx=1\r\n\r\n", "B", "y", "2",
       "[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n"},
      {"new section after a last line with no line end", true, "[A]\r\nx=1", "B", "y", "2",
       "[A]\r\nx=1\r\n[B]\r\ny=2\r\n"},
      {"duplicate key: the first changes", true, "[A]\r\nk=1\r\nk=2\r\n", "A", "k", "9",
       "[A]\r\nk=9\r\nk=2\r\n"},
      {"duplicate section: the first gets the new key", true, "[A]\r\nk=1\r\n[a]\r\nm=2\r\n", "A",
       "m", "9", "[A]\r\nk=1\r\nm=9\r\n[a]\r\nm=2\r\n"},
      {"comments, odd lines and 8-bit bytes untouched", true,
       "; \xe9\xe8 \t \r\n[A]\r\nname = \xcf\xf0 \r\nodd line\r\n;k=old\r\n[\xc0]\r\nk=1\n", "A",
       "k", "5",
       "; \xe9\xe8 \t \r\n[A]\r\nname = \xcf\xf0 \r\nk=5\r\nodd line\r\n;k=old\r\n[\xc0]\r\nk=1\n"},
      {"key before any section is not the section's", true, "k=1\r\n[A]\r\n", "A", "k", "2",
       "k=1\r\n[A]\r\nk=2\r\n"},
      {"empty value", true, "[A]\r\nk=1\r\n", "A", "k", "", "[A]\r\nk=\r\n"},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing a file that is not there is no error, so the first case starts here as well.
    fs::remove(Path());
    if (c.fileExists) Put(c.before);
    TIniFile ini = Ini();
    // Read through the object that then writes, so the second reading also checks that nothing
    // outdated is left in it.
    const std::string kept =
        c.keptKey ? ini.ReadString(c.keptSection, c.keptKey, kDefault) : std::string();
    ini.WriteString(c.section, c.key, c.value);
    EXPECT_EQ(Bytes(), c.after);
    EXPECT_EQ(ini.ReadString(c.section, c.key, kDefault), c.value);
    if (c.keptKey) {
      EXPECT_EQ(ini.ReadString(c.keptSection, c.keptKey, kDefault), kept);
    }
    // Only the file itself is left in the folder: no temporary file stays behind.
    EXPECT_EQ(FolderNames(), std::vector<std::string>{"config.ini"});
  }
}

// Covers a replaced line, new keys and a new section in turn. The comment line at the top is the
// first line, and its LF sets the end of each line added.
TEST_F(ProfileFile, AFileWithLfLineEndsStaysSoThroughEveryKindOfWrite) {
  Put("; kept by hand with LF\n[General]\nTop=1\n\n[Shop]\nToFile=/srv/shop.zip\n");
  TIniFile ini = Ini();
  ini.WriteInteger("General", "Top", 250);
  ini.WriteInteger("General", "Left", 30);
  ini.WriteBool("Shop", "NeedLoad", true);
  // Day 46013 and a half: noon of 22.12.2025.
  ini.WriteDateTime("Shop", "LastDownLoaded", 46013.5);
  ini.WriteBool("AutoUpdate", "NeedLoad", false);
  EXPECT_EQ(Bytes(),
            "; kept by hand with LF\n[General]\nTop=250\nLeft=30\n\n[Shop]\n"
            "ToFile=/srv/shop.zip\nNeedLoad=1\nLastDownLoaded=22.12.2025 12:00:00\n"
            "[AutoUpdate]\nNeedLoad=0\n");
}

// Sets the file's modification time well into the past, so that any rewrite shows.
fs::file_time_type MakeOld(const std::string& path) {
  const fs::file_time_type old = fs::last_write_time(path) - std::chrono::hours(48);
  fs::last_write_time(path, old);
  return old;
}

// The new text is compared with what a reader gets from the first such key, after blanks and
// quotes are removed. It is a comparison of texts, not numbers: "07" is rewritten as "7". An equal
// value in a later duplicate or in another section does not count.
TEST_F(ProfileFile, AValueTheFileHoldsAlreadyIsNotWrittenAgain) {
  struct Case {
    const char* name;
    std::string before;
    const char* value;
    // No case expects an empty file, so an empty text can serve as the mark.
    std::string after;  // empty: not rewritten
  };
  const Case cases[] = {
      {"same text", "[General]\r\nTop=7\r\n", "7", ""},
      {"same value, written by hand with blanks", "[General]\r\n  Top = 7 \r\n", "7", ""},
      {"same value in quotes", "[General]\nTop=\"7\"\n", "7", ""},
      {"the first of two keys holds it", "[General]\r\nTop=7\r\nTop=8\r\n", "7", ""},
      {"another value", "[General]\r\nTop=7\r\n", "8", "[General]\r\nTop=8\r\n"},
      {"the same number, another text", "[General]\r\nTop=07\r\n", "7", "[General]\r\nTop=7\r\n"},
      {"only the second of two keys holds it", "[General]\r\nTop=8\r\nTop=7\r\n", "7",
       "[General]\r\nTop=7\r\nTop=7\r\n"},
      {"key missing", "[General]\r\n", "7", "[General]\r\nTop=7\r\n"},
      {"only another section has it", "[Shop]\r\nTop=7\r\n", "7",
       "[Shop]\r\nTop=7\r\n[General]\r\nTop=7\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put(c.before);
    const fs::file_time_type old = MakeOld(Path());
    Ini().WriteString("General", "Top", c.value);
    if (c.after.empty()) {
      EXPECT_EQ(Bytes(), c.before);
      // The bytes alone could not show a rewrite with the same content; the two-day-old time does.
      EXPECT_EQ(fs::last_write_time(Path()), old);
    } else {
      EXPECT_EQ(Bytes(), c.after);
      EXPECT_NE(fs::last_write_time(Path()), old);
    }
  }
}

TEST_F(ProfileFile, WritesTypedValuesInTheirStoredForms) {
  DateTimeParts p;
  p.year = 2026;
  p.month = 12;
  p.day = 22;
  // Taken before the hour is set: a moment at midnight is written as the date alone.
  const TDateTime midnight = EncodeDateTime(p);
  p.hour = 9;
  p.minute = 5;
  p.second = 9;
  const TDateTime morningSharp = EncodeDateTime(p);
  // Nearly a full second, so rounding would show as 9:05:10. The expected text has 9:05:09: the
  // fraction is cut off.
  p.millisecond = 999;
  const TDateTime morning = EncodeDateTime(p);

  TIniFile ini = Ini();
  ini.WriteInteger("General", "Top", -5);
  ini.WriteInteger("General", "Left", 2147483647);
  ini.WriteBool("S", "NeedLoad", true);
  ini.WriteBool("S", "Other", false);
  ini.WriteDateTime("S", "Midnight", midnight);
  ini.WriteDateTime("S", "Morning", morning);
  ini.WriteDateTime("S", "Zero", 0);
  EXPECT_EQ(Bytes(),
            "[General]\r\nTop=-5\r\nLeft=2147483647\r\n"
            "[S]\r\nNeedLoad=1\r\nOther=0\r\nMidnight=22.12.2026\r\n"
            "Morning=22.12.2026 9:05:09\r\nZero=30.12.1899\r\n");
  EXPECT_EQ(ini.ReadInteger("General", "Top", 0), -5);
  EXPECT_TRUE(ini.ReadBool("S", "NeedLoad", false));
  EXPECT_FALSE(ini.ReadBool("S", "Other", true));
  // The default of -1 tells a stored value, above all the Zero one, from a value that could not be
  // read.
  EXPECT_DOUBLE_EQ(ini.ReadDateTime("S", "Midnight", -1), midnight);
  EXPECT_DOUBLE_EQ(ini.ReadDateTime("S", "Morning", -1), morningSharp);  // no milliseconds
  EXPECT_DOUBLE_EQ(ini.ReadDateTime("S", "Zero", -1), 0);
}

TEST_F(ProfileFile, LeftoversOfAnInterruptedWriteGoAndLookAlikesStay) {
  // The name a real write gives its temporary copy, caught while the copy exists.
  Put("[General]\r\nPassword=secret\r\n");
  std::vector<std::string> created;
  // The hook refers to the local vector, so it is cleared right after the write, before an ASSERT
  // can leave the test.
  SetNewFileCreatedHook([&](const std::string& path) { created.push_back(path); });
  Ini().WriteInteger("General", "Top", 1);
  SetNewFileCreatedHook(nullptr);
  ASSERT_EQ(created.size(), 1u);
  const std::string realTemp = fs::path(created[0]).filename().string();
  // The copy is made beside the file, in the folder where the clean-up looks for leftovers, and it
  // is gone once the write is done.
  EXPECT_EQ(fs::path(created[0]).parent_path(), fs::path(Path()).parent_path());
  EXPECT_FALSE(fs::exists(created[0]));

  struct Case {
    std::string name;
    bool removed;
  };
  // Only "~", the file's own name, a dot, eight lowercase hex digits and ".tmp" make a leftover;
  // each of the other rows breaks one part of that. The real name comes first so that the writer
  // and the clean-up can't drift apart unnoticed.
  const Case cases[] = {
      {realTemp, true},  // as a killed run leaves it
      {"~config.ini.0123abcd.tmp", true},
      {"~config.ini.ffffffff.tmp", true},
      {"~config.ini.tmp", false},
      {"~config.ini.4567ABCD.tmp", false},  // the program writes lowercase digits only
      {"~config.ini.89abcde.tmp", false},   // seven digits
      {"~config.ini.123456789.tmp", false},
      {"~config.ini.0123abcg.tmp", false},
      {"~config.ini.01-3abcd.tmp", false},
      {"~config.ini.2345abcd.tmp.bak", false},
      {"~config.ini.3456abcd.txt", false},
      {"~config.ini.4567abcd", false},
      {"config.ini.5678abcd.tmp", false},
      {"~~config.ini.6789abcd.tmp", false},
      {"~other.ini.789abcde.tmp", false},
      {"~config.in.89abcdef.tmp", false},
      {"~config.ini.x9abcdef.tmp", false},
      {"config.ini.bak", false},
  };
  for (const Case& c : cases) WriteFileBytes(dir.File(c.name), "Password=secret\r\n");
  // A folder of the program's pattern is no file of the program's.
  fs::create_directory(dir.File("~config.ini.abcdef01.tmp"));
  const std::string config = Bytes();

  Ini().RemoveLeftoverTempFiles();
  for (const Case& c : cases) EXPECT_EQ(fs::exists(dir.File(c.name)), !c.removed) << c.name;
  EXPECT_TRUE(fs::is_directory(dir.File("~config.ini.abcdef01.tmp")));
  EXPECT_EQ(Bytes(), config);

  // Nothing to remove, or no file and no folder at all: nothing happens.
  Ini().RemoveLeftoverTempFiles();
  // The folder itself is missing here, which must not raise an error.
  TIniFile(dir.File("gone") + PathSeparator() + "config.ini", Russian()).RemoveLeftoverTempFiles();
  EXPECT_EQ(Bytes(), config);
}

// Returns the message of a std::runtime_error. Other exceptions pass through and fail the test,
// and the text for no error can't be mistaken for an expected message.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(no error)";
}

TEST_F(ProfileFile, RefusedWriteRaisesUnableToWriteAndLeavesNothingBehind) {
  // The file's folder does not exist.
  const std::string inMissingFolder = dir.File("no-such-folder") + PathSeparator() + "config.ini";
  TIniFile lost(inMissingFolder, Russian());
  EXPECT_EQ(ErrorOf([&] { lost.WriteInteger("General", "Top", 1); }),
            "Unable to write to " + inMissingFolder);
  // A write does not create missing folders.
  EXPECT_FALSE(fs::exists(dir.File("no-such-folder")));

  // The name is taken by a folder, which keeps what it holds.
  fs::create_directory(Path());
  WriteFileBytes(Path() + "/inside.txt", "kept");
  TIniFile blocked = Ini();
  // The second round shows that a failed write leaves the object in a state where the next one
  // fails in the same way, and isn't taken for a value already stored.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(ErrorOf([&] { blocked.WriteBool("S", "NeedLoad", true); }),
              "Unable to write to " + Path());
  }
  EXPECT_TRUE(fs::is_directory(Path()));
  EXPECT_EQ(ReadFileBytes(Path() + "/inside.txt"), "kept");
  // The folder named config.ini is all that is left, so the refused writes left no temporary copy.
  EXPECT_EQ(FolderNames(), std::vector<std::string>{"config.ini"});
}

// Needs no temporary folder: the path is relative to the current one, and as its folder does not
// exist, nothing gets written there.
TEST(ProfileFileErrors, NamesTheFullPathOfARelativeFile) {
  TIniFile ini("no-such-folder-4711/other.ini", RegionalForms());
  const std::string message = ErrorOf([&] { ini.WriteInteger("General", "Left", 1); });
  const std::string prefix = "Unable to write to ";
  // Searching backwards from position 0 can match only at the start, so this checks that the
  // message begins with the prefix.
  ASSERT_EQ(message.rfind(prefix, 0), 0u) << message;
  const fs::path named = message.substr(prefix.size());
  EXPECT_TRUE(named.is_absolute()) << message;
  EXPECT_EQ(named.filename(), "other.ini");
  EXPECT_EQ(named.parent_path().filename(), "no-such-folder-4711");
  // Both sides are resolved first, because the same folder may be spelled differently, for example
  // through a symbolic link.
  EXPECT_EQ(fs::weakly_canonical(named.parent_path().parent_path()),
            fs::weakly_canonical(fs::current_path()));
}

}  // namespace
