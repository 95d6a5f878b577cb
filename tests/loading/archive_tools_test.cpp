// Archives written by the system's zip tool and by Python's zipfile module (Linux only).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "loading/u2.h"
#include "platform/zip_directory.h"
#include "tests/fakes/fakes.h"
#include "tests/fakes/temp_dir.h"

namespace {

// Gives back the raw status of std::system, where 0 means that the command ran and succeeded.
// Callers put paths in single quotes, so a blank in the temporary folder's path does not split an
// argument.
int Shell(const std::string& command) { return std::system(command.c_str()); }

TEST(ArchiveTools, ZipToolArchiveWithFoldersAndComment) {
  TempDir dir;
  std::string root = dir.Path();
  WriteFileBytes(root + "cfg.md", "configuration");
  // The folder's name holds ".MD" itself, so its entries would carry that text even without
  // cfg.md.
  Shell("mkdir -p '" + root + "Sub.MD/deep'");
  WriteFileBytes(root + "Sub.MD/deep/note.txt", "n");
  WriteFileBytes(root + "data.dat", std::string(3000, 'd'));
  // Changing into the folder first keeps the stored names relative. With -z, zip reads the archive
  // comment from its standard input, which the echo supplies; the comment then follows the end
  // record.
  ASSERT_EQ(Shell("cd '" + root +
                  "' && echo 'package comment' | zip -q -r -z p.zip cfg.md Sub.MD data.dat"),
            0);
  std::vector<ZipEntry> entries;
  ASSERT_EQ(ReadZipDirectory(root + "p.zip", entries), ZipReadResult::Ok);
  std::vector<std::string> names;
  for (const ZipEntry& e : entries) names.push_back(e.name);
  // zip stores the folders Sub.MD/ and Sub.MD/deep/ too; they are left out.
  EXPECT_EQ(names, (std::vector<std::string>{"cfg.md", "Sub.MD/deep/note.txt", "data.dat"}));
  EXPECT_EQ(entries[2].uncompressedSize, 3000u);
  FakeBoxes boxes;
  // The threshold is inclusive: 3000 bytes reach 3000. At 3001 data.dat no longer counts as large,
  // and cfg.md decides the kind, its lower-case ending included.
  EXPECT_EQ(GetArchiveKind(root + "p.zip", 3000, boxes), PackageKind::LargeDataFile);
  EXPECT_EQ(GetArchiveKind(root + "p.zip", 3001, boxes), PackageKind::ConfigurationFile);
}

TEST(ArchiveTools, PythonZip64ArchiveWithManyEntries) {
  TempDir dir;
  std::string path = dir.File("many.zip");
  // The 66000 small entries and last.md make 66001, more than the 65535 that the classic 16-bit
  // entry count can hold, so the reader has to take the count from the ZIP64 records.
  std::string script =
      "import zipfile,sys\n"
      "with zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED,allowZip64=True) as z:\n"
      "    z.comment=b'made by python'\n"
      "    for i in range(66000): z.writestr('d/e%05d.txt'%i,'')\n"
      "    z.writestr('last.md','m')\n";
  WriteFileBytes(dir.File("make.py"), script);
  ASSERT_EQ(Shell("python3 '" + dir.File("make.py") + "' '" + path + "'"), 0);
  std::vector<ZipEntry> entries;
  ASSERT_EQ(ReadZipDirectory(path, entries), ZipReadResult::Ok);
  ASSERT_EQ(entries.size(), 66001u);
  EXPECT_EQ(entries[0].name, "d/e00000.txt");
  EXPECT_EQ(entries.back().name, "last.md");
  FakeBoxes boxes;
  EXPECT_EQ(GetArchiveKind(path, 1, boxes), PackageKind::ConfigurationFile);
  EXPECT_TRUE(boxes.errors.empty());
}

// Forcing ZIP64 asks for the wide size form although 5000 bytes would fit a 32-bit field; the size
// read must still be 5000.
TEST(ArchiveTools, PythonForcedZip64ExtraSizes) {
  TempDir dir;
  std::string path = dir.File("forced.zip");
  std::string script =
      "import zipfile,sys\n"
      "with zipfile.ZipFile(sys.argv[1],'w') as z:\n"
      "    with z.open('big.dat','w',force_zip64=True) as f: f.write(b'x'*5000)\n"
      "    z.writestr('small.txt','s')\n";
  WriteFileBytes(dir.File("make.py"), script);
  ASSERT_EQ(Shell("python3 '" + dir.File("make.py") + "' '" + path + "'"), 0);
  std::vector<ZipEntry> entries;
  ASSERT_EQ(ReadZipDirectory(path, entries), ZipReadResult::Ok);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].uncompressedSize, 5000u);
  FakeBoxes boxes;
  EXPECT_EQ(GetArchiveKind(path, 5000, boxes), PackageKind::LargeDataFile);
}

}  // namespace
