// The partial file of a broken-off download and its record: what a later attempt may go on
// from, and what the start of a run tidies away.

#include "retrieval/partial_download.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.h"
#include "tests/fakes/temp_dir.h"

namespace {

// Covers the file pair behind a resumed download: the partial bytes next to the local path and a
// small text record of date, size and confirmed byte count. KeepPartialDownload writes the record
// after a break, HeldPartialDownload decides how many bytes the next attempt may reuse, and
// TidyPartialDownload cleans up at the start of a run. Partial file and record stand or fall
// together: tests that expect no reuse also expect both to be gone.
const TDateTime kDate = 46024.127835648;  // a server's date of a package
// One second later, as a TDateTime counts days and a day has 86400 seconds.
const TDateTime kLater = kDate + 1.0 / 86400;
const int64_t kSize = 1000;

TEST(PartialRecord, ReadsOnlyWhatItWritesAndNothingThatHoldsNothingOrTooMuch) {
  const PartialRecord record{3976712345678, kSize, 600};
  PartialRecord read;
  // ASSERT, because the comparison that follows means nothing if parsing failed.
  ASSERT_TRUE(ParsePartialRecord(FormatPartialRecord(record), read));
  EXPECT_EQ(read, record);
  const std::string heading = "Exchange Agent partial download\n";
  // The rows are close to a sound record, so each isolates one rule. The overlong size has 19
  // digits and would still fit an int64_t, so it is refused for its length and not for overflow.
  const struct {
    const char* what;
    std::string text;
  } damaged[] = {
      {"empty", ""},
      {"cut short", FormatPartialRecord(record).substr(0, 60)},
      {"no last line end", heading + "date 1\nsize 1000\nheld 600"},
      {"more after it", FormatPartialRecord(record) + "x"},
      {"another heading", "Exchange Agent partial upload\ndate 1\nsize 1000\nheld 600\n"},
      {"a letter in a number", heading + "date 1\nsize 10O0\nheld 600\n"},
      {"nothing held", heading + "date 1\nsize 1000\nheld 0\n"},
      {"more held than the size", heading + "date 1\nsize 1000\nheld 1001\n"},
      {"a number too long", heading + "date 1\nsize 1234567890123456789\nheld 600\n"},
      {"lines in another order", heading + "size 1000\ndate 1\nheld 600\n"},
  };
  for (const auto& c : damaged) EXPECT_FALSE(ParsePartialRecord(c.text, read)) << c.what;
}

class PartialDownloadTest : public ::testing::Test {
 protected:
  std::string Local() const { return dir.File("pkg.zip"); }
  // Must match the names the code under test derives from the local path.
  std::string Part() const { return Local() + ".part"; }
  std::string Record() const { return Local() + ".part.info"; }
  bool Exists(const std::string& path) const { return std::filesystem::exists(path); }
  // A transfer that broke after `bytes` bytes of the file of date kDate and size kSize.
  void BrokeAfter(size_t bytes) {
    // Written first, since KeepPartialDownload judges the partial file it finds on disk.
    WriteFileBytes(Part(), std::string(bytes, 'p'));
    // A failed ASSERT leaves only this helper; the calling test runs on.
    ASSERT_TRUE(KeepPartialDownload(Local(), kDate, kSize));
  }
  TempDir dir;
};

TEST_F(PartialDownloadTest, GoesOnOnlyFromThePartOfTheSameFile) {
  const struct {
    const char* what;
    TDateTime date;
    int64_t size;
    size_t partNow;  // what the partial file holds when the next attempt starts
    int64_t held;
  } cases[] = {
      {"the same date and size", kDate, kSize, 600, 600},
      {"bytes after the record's count were never confirmed", kDate, kSize, 700, 600},
      {"the date changed", kLater, kSize, 600, 0},
      {"the size changed", kDate, kSize + 1, 600, 0},
      {"the server gives no date now", 0, kSize, 600, 0},
      {"the server gives no size now", kDate, -1, 600, 0},
      {"the partial file lost bytes", kDate, kSize, 599, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BrokeAfter(600);
    // Changes the partial file behind the record's back: the record still says 600, so 700 bytes
    // give 600 and 599 give 0.
    WriteFileBytes(Part(), std::string(c.partNow, 'p'));
    // The call also has a side effect: when it returns 0, both files are deleted.
    EXPECT_EQ(HeldPartialDownload(Local(), c.date, c.size), c.held);
    // Starting over leaves nothing that a later attempt could take for part of the new file.
    EXPECT_EQ(Exists(Part()), c.held > 0);
    EXPECT_EQ(Exists(Record()), c.held > 0);
  }
}

TEST_F(PartialDownloadTest, IsKeptOnlyWhenALaterVersionCouldBeToldApart) {
  const struct {
    const char* what;
    size_t received;
    TDateTime date;
    int64_t size;
    bool kept;
  } cases[] = {
      {"date and size known", 10, kDate, kSize, true},
      {"nothing received", 0, kDate, kSize, false},
      {"no date", 10, 0, kSize, false},
      {"no size", 10, kDate, -1, false},
      {"more than the size", kSize + 1, kDate, kSize, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Zero bytes still create an empty file, so that row checks that the file is removed again.
    WriteFileBytes(Part(), std::string(c.received, 'p'));
    EXPECT_EQ(KeepPartialDownload(Local(), c.date, c.size), c.kept);
    EXPECT_EQ(Exists(Part()), c.kept);
    EXPECT_EQ(Exists(Record()), c.kept);
    // Clears a kept pair, so the next row sees only what its own call leaves.
    DropPartialDownload(Local());
  }
}

TEST_F(PartialDownloadTest, StartOfARunKeepsOnlyASoundPartWithItsRecord) {
  const struct {
    const char* what;
    bool part;
    // Empty removes the record, and other text than "sound" overwrites it.
    std::string record;  // "sound": as KeepPartialDownload wrote it
    bool kept;
  } cases[] = {
      {"sound", true, "sound", true},
      {"no record", true, "", false},
      {"damaged record", true, "Exchange Agent partial download\ndate 1\n", false},
      {"record without its partial file", false, "sound", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BrokeAfter(600);
    if (c.record.empty()) std::filesystem::remove(Record());
    if (!c.record.empty() && c.record != "sound") WriteFileBytes(Record(), c.record);
    if (!c.part) std::filesystem::remove(Part());
    // A leftover of an interrupted record write, which has to go even when the pair itself is
    // sound.
    WriteFileBytes(Record() + ".new", "half written");
    TidyPartialDownload(Local());
    EXPECT_EQ(Exists(Part()), c.kept);
    EXPECT_EQ(Exists(Record()), c.kept);
    EXPECT_FALSE(Exists(Record() + ".new"));
    DropPartialDownload(Local());
  }
}

}  // namespace
