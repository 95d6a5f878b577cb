/*
 * Checks how a package is classified, from the raw ZIP directory up to the resulting PackageKind.
 * BuildZip makes archives in memory, the tests damage some of them byte by byte, and
 * WriteFileBytes puts them on disk for the code under test. The ArchiveKind tests go through
 * GetArchiveKind and watch FakeBoxes for error messages, while the ZipDirectory tests call
 * ReadZipDirectory directly and check its result code and entry list.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "loading/u2.h"
#include "platform/zip_directory.h"
#include "tests/fakes/fakes.h"
#include "tests/fakes/temp_dir.h"
#include "tests/loading/zip_writer.h"

// Found by the test framework's printer, which looks in the kind's own namespace.
void PrintTo(PackageKind kind, std::ostream* os) {
  *os << "PackageKind " << static_cast<int>(kind);
}

namespace {

constexpr PackageKind kPlain = PackageKind::PlainData;
constexpr PackageKind kConfig = PackageKind::ConfigurationFile;
constexpr PackageKind kLarge = PackageKind::LargeDataFile;

// Declares a size without supplying content, so an entry of 4000000000 bytes costs nothing on
// disk. Classification therefore has to rest on the size recorded in the archive.
TestZipEntry Sized(const std::string& name, uint64_t size) { return {name, "", size, false}; }

struct KindCase {
  const char* what;
  std::vector<TestZipEntry> entries;
  // Smallest size at which a DAT entry counts as large, compared inclusively: 1000 passes at 1000
  // and 999 does not. Zero or a negative value turns the DAT rule off.
  int32_t threshold;
  PackageKind expected;
};

// Lets the framework show the case's description instead of a dump of the struct's bytes.
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.what; }

class ArchiveKind : public ::testing::TestWithParam<KindCase> {};

// Entries that match neither rule leave the earlier verdict alone. With threshold 1000, a
// 5000-byte DAT followed by a 5-byte DAT stays large, but followed by an MD entry it becomes a
// configuration file.
TEST_P(ArchiveKind, ClassifiesByTheLastEntryThatPasses) {
  const KindCase& c = GetParam();
  TempDir dir;
  std::string path = dir.File("package.zip");
  WriteFileBytes(path, BuildZip(c.entries));
  FakeBoxes boxes;
  EXPECT_EQ(GetArchiveKind(path, c.threshold, boxes), c.expected) << c.what;
  EXPECT_TRUE(boxes.errors.empty()) << c.what;
}

// Matching ignores case and looks for the dotted text anywhere in the entry name, so DATA.MDB and
// CFG.MD/README.TXT both count as MD. When one entry meets both rules, DAT wins: A.MD.DAT is large
// at 2000 bytes, but at 20 bytes it falls back to MD.
INSTANTIATE_TEST_SUITE_P(
    Table, ArchiveKind,
    ::testing::Values(
        KindCase{"empty archive", {}, 100, kPlain},
        KindCase{"plain data", {Sized("DATA.TXT", 5000), Sized("B.XML", 10)}, 100, kPlain},
        KindCase{"MD then a neutral entry", {Sized("A.MD", 1), Sized("C.TXT", 1)}, 100, kConfig},
        KindCase{"DAT with threshold 0", {Sized("B.DAT", 4000000000u)}, 0, kPlain},
        KindCase{"DAT with negative threshold", {Sized("B.DAT", 4000000000u)}, -5, kPlain},
        KindCase{"DAT equal to threshold", {Sized("B.DAT", 1000)}, 1000, kLarge},
        KindCase{"DAT one byte short", {Sized("B.DAT", 999)}, 1000, kPlain},
        KindCase{"MD then big DAT", {Sized("A.MD", 1), Sized("B.DAT", 5000)}, 1000, kLarge},
        KindCase{"big DAT then MD", {Sized("B.DAT", 5000), Sized("A.MD", 1)}, 1000, kConfig},
        KindCase{"big DAT then small DAT", {Sized("B.DAT", 5000), Sized("C.DAT", 5)}, 1000, kLarge},
        KindCase{"lower-case md", {Sized("a.md", 1)}, 1000, kConfig},
        KindCase{"lower-case dat", {Sized("b.dat", 2000)}, 1000, kLarge},
        KindCase{"mixed case", {Sized("b.DaT", 2000)}, 1000, kLarge},
        KindCase{"MDB counts as MD", {Sized("DATA.MDB", 1)}, 1000, kConfig},
        KindCase{"DATA counts as DAT", {Sized("X.DATA", 2000)}, 1000, kLarge},
        KindCase{"MD in the folder part", {Sized("CFG.MD/README.TXT", 1)}, 1000, kConfig},
        KindCase{
            "folder-only entry ignored", {Sized("CFG.MD/", 0), Sized("X.TXT", 1)}, 1000, kPlain},
        KindCase{"entry that is both", {Sized("A.MD.DAT", 2000)}, 1000, kLarge},
        KindCase{"both, DAT too small", {Sized("A.MD.DAT", 20)}, 1000, kConfig},
        KindCase{
            "size above 2^31-1 is unsigned", {Sized("B.DAT", 0x80000000u)}, 0x7FFFFFFF, kLarge},
        KindCase{"largest 32-bit size", {Sized("B.DAT", 0xFFFFFFFEu)}, 0x7FFFFFFF, kLarge},
        KindCase{"no dot before MD", {Sized("AMD", 1), Sized("XDAT", 9999)}, 1, kPlain}));

TEST(ArchiveKindFailures, MissingFileIsSilentPlainData) {
  TempDir dir;
  FakeBoxes boxes;
  EXPECT_EQ(GetArchiveKind(dir.File("absent.zip"), 1000, boxes), kPlain);
  EXPECT_TRUE(boxes.errors.empty());
}

TEST(ArchiveKindFailures, UnreadableArchiveShowsItsPathAndCountsAsPlainData) {
  TempDir dir;
  // An .MD entry that was read before the directory breaks off must not count.
  std::string zip = BuildZip({Sized("A.MD", 1), Sized("B.TXT", 1)});
  // Starting four bytes into the directory skips the first header's signature, so the search lands
  // on the second one.
  size_t second = zip.find(std::string("PK\x01\x02", 4), CentralDirectoryOffset(zip) + 4);
  ASSERT_NE(second, std::string::npos);
  zip[second + 1] = 'X';
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"not a ZIP archive", "This is plain text, no archive at all.\r\n"},
      {"empty file", ""},
      {"broken second header", zip},
  };
  for (const Case& c : cases) {
    std::string path = dir.File("bad package.zip");
    WriteFileBytes(path, c.bytes);
    // Fresh boxes for each case, so exactly one error can be demanded below.
    FakeBoxes boxes;
    EXPECT_EQ(GetArchiveKind(path, 1000, boxes), kPlain) << c.what;
    ASSERT_EQ(boxes.errors.size(), 1u) << c.what;
    EXPECT_NE(boxes.errors[0].find(path), std::string::npos) << boxes.errors[0];
  }
}

// Six entries go in and four come out, because names ending in a slash or a backslash are folders.
// The two bytes stored for a.dat against its declared 123456 show that the size comes from the
// directory and not from the data.
TEST(ZipDirectory, ListsFileEntriesInStoredOrderWithSizes) {
  TempDir dir;
  std::string path = dir.File("p.zip");
  WriteFileBytes(path, BuildZip({{"b/second.txt", "hello", {}, false},
                                 {"b/", "", {}, false},
                                 {"a.dat", "xy", 123456, false},
                                 {"big.dat", "", 6000000000ull, true},
                                 {"win\\folder\\", "", {}, false},
                                 {"z", "1", {}, false}}));
  std::vector<ZipEntry> entries;
  ASSERT_EQ(ReadZipDirectory(path, entries), ZipReadResult::Ok);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].name, "b/second.txt");
  EXPECT_EQ(entries[0].uncompressedSize, 5u);
  EXPECT_EQ(entries[1].name, "a.dat");
  EXPECT_EQ(entries[1].uncompressedSize, 123456u);
  EXPECT_EQ(entries[2].name, "big.dat");
  EXPECT_EQ(entries[2].uncompressedSize, 6000000000ull);
  EXPECT_EQ(entries[3].name, "z");
  // Closed afterwards: the package can be removed (Windows refuses while a handle is open).
  EXPECT_EQ(std::remove(path.c_str()), 0);
}

TEST(ZipDirectory, FindsTheEndRecordBehindAComment) {
  TempDir dir;
  std::string path = dir.File("c.zip");
  // The longest comment there can be, and one that itself looks like an end record.
  std::string fakeEnd = BuildZip({});
  // 65535 is the most a 16-bit comment length can hold. The second comment hides a complete end
  // record in front of one more byte, and the third hides one cut off before its own comment
  // length field.
  std::vector<std::string> comments = {std::string(65535, 'c'), "x" + fakeEnd + "y",
                                       fakeEnd.substr(0, 20)};
  for (const std::string& comment : comments) {
    TestZipOptions options;
    options.comment = comment;
    WriteFileBytes(path,
                   BuildZip({{"ONE.MD", "m", {}, false}, {"TWO.TXT", "t", {}, false}}, options));
    std::vector<ZipEntry> entries;
    ASSERT_EQ(ReadZipDirectory(path, entries), ZipReadResult::Ok) << comment.size();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "ONE.MD");
    EXPECT_EQ(entries[1].name, "TWO.TXT");
  }
}

TEST(ZipDirectory, FollowsZip64EndRecords) {
  TempDir dir;
  std::string path = dir.File("z64.zip");
  // More entries than the classic end record can count.
  std::vector<TestZipEntry> many;
  // The classic end record counts entries in 16 bits, at most 65535, so 70001 entries need the
  // Zip64 record.
  for (int i = 0; i < 70000; ++i) many.push_back({"f" + std::to_string(i), "", {}, false});
  many.push_back({"LAST.DAT", "", 5000000000ull, true});
  TestZipOptions options;
  options.zip64End = true;
  options.comment = "zip64";
  WriteFileBytes(path, BuildZip(many, options));
  std::vector<ZipEntry> entries;
  ASSERT_EQ(ReadZipDirectory(path, entries), ZipReadResult::Ok);
  ASSERT_EQ(entries.size(), 70001u);
  EXPECT_EQ(entries[0].name, "f0");
  EXPECT_EQ(entries[69999].name, "f69999");
  EXPECT_EQ(entries[70000].uncompressedSize, 5000000000ull);
  FakeBoxes boxes;
  // None of the f entries matches a rule, so the verdict depends on reaching the very last one,
  // whose 5000000000 bytes exceed the threshold of 2147483647.
  EXPECT_EQ(GetArchiveKind(path, 0x7FFFFFFF, boxes), kLarge);
}

// Tries each proper prefix of the archive, from zero bytes up to one byte short.
TEST(ZipDirectory, EveryTruncationIsUnreadable) {
  TempDir dir;
  std::string path = dir.File("t.zip");
  TestZipOptions options;
  options.zip64End = true;
  std::string zip =
      BuildZip({{"A.MD", "abc", {}, false}, {"B.DAT", "", 9000000000ull, true}}, options);
  for (size_t length = 0; length < zip.size(); ++length) {
    WriteFileBytes(path, zip.substr(0, length));
    // Starts with a leftover entry to prove that a failed read clears the caller's list.
    std::vector<ZipEntry> entries{{"stale", 1}};
    EXPECT_EQ(ReadZipDirectory(path, entries), ZipReadResult::Unreadable) << length;
    EXPECT_TRUE(entries.empty()) << length;
  }
}

TEST(ZipDirectory, DamagedDirectoriesAreDroppedWhole) {
  TempDir dir;
  std::string path = dir.File("d.zip");
  std::string good = BuildZip({{"A.MD", "abc", {}, false}, {"B.TXT", "t", {}, false}});
  size_t central = CentralDirectoryOffset(good);
  // An end record without a comment is 22 bytes long and closes the file.
  size_t end = good.size() - 22;
  // Overwrites bytes in a copy without changing its length, so central and end stay valid for each
  // case.
  auto with = [&](size_t at, const std::string& bytes) {
    std::string z = good;
    z.replace(at, bytes.size(), bytes);
    return z;
  };
  // Each patch hits one little-endian field. At end + 8 both entry counts become 3 although two
  // headers exist, at end + 16 the directory offset becomes 0x00FFFFF0, and at central + 28 the
  // first name claims 65535 bytes.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"count larger than the directory", with(end + 8, std::string("\x03\x00\x03\x00", 4))},
      {"directory offset past the end", with(end + 16, std::string("\xF0\xFF\xFF\x00", 4))},
      {"name length past the end", with(central + 28, std::string("\xFF\xFF", 2))},
      {"bad first signature", with(central, "PK\x05\x06")},
      {"random bytes", std::string(4096, '\x5A')},
  };
  for (const Case& c : cases) {
    WriteFileBytes(path, c.bytes);
    std::vector<ZipEntry> entries;
    EXPECT_EQ(ReadZipDirectory(path, entries), ZipReadResult::Unreadable) << c.what;
    EXPECT_TRUE(entries.empty()) << c.what;
  }
}

TEST(ZipDirectory, SurvivesEveryByteOfTheDirectoryOverwritten) {
  // Whatever the bytes say, the reader ends without reading outside the file.
  TempDir dir;
  std::string path = dir.File("f.zip");
  TestZipOptions options;
  options.zip64End = true;
  std::string good =
      BuildZip({{"A.MD", "abc", {}, false}, {"B.DAT", "", 9000000000ull, true}}, options);
  size_t central = CentralDirectoryOffset(good);
  int ok = 0, unreadable = 0;
  for (size_t at = central; at < good.size(); ++at) {
    for (char value : {'\x00', '\x7F', '\xFF'}) {
      // Starts from the intact archive again, so only one byte is ever wrong at a time.
      std::string z = good;
      z[at] = value;
      WriteFileBytes(path, z);
      std::vector<ZipEntry> entries;
      ZipReadResult r = ReadZipDirectory(path, entries);
      ASSERT_NE(r, ZipReadResult::Missing);
      if (r == ZipReadResult::Ok) {
        ++ok;
        // Damage may hide entries but must never invent more than the two that were written.
        EXPECT_LE(entries.size(), 2u);
      } else {
        ++unreadable;
        EXPECT_TRUE(entries.empty());
      }
    }
  }
  // Both outcomes occur: overwriting a size leaves a readable archive, a signature does not.
  EXPECT_GT(ok, 0);
  // Without these two counts the loop would also pass for a reader that gave the same answer to
  // everything.
  EXPECT_GT(unreadable, 0);
}

// Missing is kept apart from Unreadable because GetArchiveKind stays silent for an absent file but
// shows an error for a damaged one.
TEST(ZipDirectory, MissingFileIsReportedAsMissing) {
  TempDir dir;
  std::vector<ZipEntry> entries;
  EXPECT_EQ(ReadZipDirectory(dir.File("nothing.zip"), entries), ZipReadResult::Missing);
  EXPECT_TRUE(entries.empty());
}

}  // namespace
