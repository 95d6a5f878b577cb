// Profile files written by TIniFile and read by the Windows profile functions, and the other
// way round: both must see the same values, since config.ini is shared with the old program.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/profile_file.h"
#include "tests/fakes/temp_dir.h"

namespace {

// What the old program's TIniFile got: GetPrivateProfileStringA with a 2,048-byte buffer.
std::string ApiRead(const std::string& file, const std::string& section, const std::string& key,
                    const std::string& defaultValue = "<default>") {
  // At most 2,047 characters and the closing NUL fit here; a longer value comes back cut, which
  // the 3,000-character "Long" key below relies on.
  char buf[2048];
  const DWORD n = GetPrivateProfileStringA(section.c_str(), key.c_str(), defaultValue.c_str(), buf,
                                           sizeof buf, file.c_str());
  return std::string(buf, n);
}

// Asks Windows for the section names in file order. They arrive as one block, each name ended by a
// NUL and the list by one more, and a list too long for the 16,384-byte buffer is cut by the API
// itself.
std::vector<std::string> ApiSections(const std::string& file) {
  std::vector<char> buf(16384);
  const DWORD n =
      GetPrivateProfileSectionNamesA(buf.data(), static_cast<DWORD>(buf.size()), file.c_str());
  std::vector<std::string> names;
  // Each step skips a name and its NUL: "General" at 0 puts the next name at 8. An empty name
  // marks the end of the list.
  for (size_t i = 0; i < n;) {
    const std::string name(buf.data() + i);
    if (name.empty()) break;
    names.push_back(name);
    i += name.size() + 1;
  }
  return names;
}

// Fixed date and time forms, so that the text of a written date doesn't depend on the regional
// settings of the machine running the test.
RegionalForms Forms() {
  RegionalForms f;
  f.shortDateFormat = "dd.MM.yyyy";
  f.longTimeFormat = "H:mm:ss";
  return f;
}

TEST(ProfileApi, BothReadAHandWrittenFileAlike) {
  TempDir dir;
  const std::string path = dir.File("config.ini");
  WriteFileBytes(path,
                 "[General]\r\n"
                 "Language=ua\r\n"
                 "  Spaced   =   padded value  \r\n"
                 "Quoted=\"  inner  \"\r\n"
                 "Tabbed\t=\t\"x\"\t\r\n"
                 "Outer=  'x'  \r\n"
                 "Single='single'\r\n"
                 "Mixed=\"x'\r\n"
                 "Empty=\r\n"
                 "Equals=a=b=c\r\n"
                 "Dup=first\r\n"
                 "Dup=second\r\n"
                 "Cyr=\xcf\xf0\xe8\xe2\xb3\xf2\r\n"
                 "Long=" +
                     std::string(3000, 'L') +
                     "\r\n"
                     "[general]\r\n"
                     "Later=second [General]\r\n"
                     "[Unix]\n"
                     "Key=lf only\n"
                     "[NoClose\r\n"
                     "InNoClose=x\r\n"
                     "[B] ]\r\n"
                     "k3=y\r\n"
                     "[ Spaced Section ]\r\n"
                     "k=last line, no line end");
  struct Key {
    const char* section;
    const char* key;
  };
  // Some pairs probe doubtful places: names in another case, a repeated key and a repeated
  // section, a header without its closing bracket, and "[B] ]" asked for both as "B]" and as "B".
  // No expected value is spelled out, since the answer of Windows is the reference.
  const Key keys[] = {
      {"General", "Language"},
      {"GENERAL", "LANGUAGE"},
      {"General", "Spaced"},
      {"General", "Quoted"},
      {"General", "Single"},
      {"General", "Mixed"},
      {"General", "Empty"},
      {"General", "Equals"},
      {"General", "Dup"},
      {"General", "Cyr"},
      {"General", "Long"},
      {"Unix", "Key"},
      {"Spaced Section", "k"},
      {"General", "Missing"},
      {"Missing", "Language"},
      {"General", "Tabbed"},
      {"General", "Outer"},
      {"General", "Later"},
      {"Unix", "InNoClose"},
      {"NoClose", "InNoClose"},
      {"B]", "k3"},
      {"B", "k3"},
  };
  const TIniFile ini(path, Forms());
  for (const Key& k : keys) {
    // Both sides get the same default, so a key that one reader finds and the other misses shows
    // up as a difference.
    EXPECT_EQ(ini.ReadString(k.section, k.key, "<default>"), ApiRead(path, k.section, k.key))
        << "[" << k.section << "] " << k.key;
  }
  EXPECT_EQ(ini.ReadSections(), ApiSections(path));
}

TEST(ProfileApi, TheProfileFunctionsReadWhatTIniFileWrites) {
  TempDir dir;
  const std::string path = dir.File("config.ini");
  WriteFileBytes(path, "; kept\r\n[General]\r\nTop=1\r\n\r\n[Base]\r\nToFile=c:\\x.zip\r\n");
  TIniFile ini(path, Forms());
  ini.WriteInteger("general", "TOP", -12);   // in place, names in another case
  ini.WriteInteger("General", "Left", 300);  // a new key in its section
  ini.WriteBool("Base", "NeedLoad", true);
  // The whole part counts days from 30.12.1899 and the fraction is the time of day: 46378 is
  // 22.12.2026 and .5 is noon.
  ini.WriteDateTime("Base", "LastDownLoaded", 46378.5);
  ini.WriteString("New \xc0", "Name", "\xcf\xf0\xe8");  // a new section, 8-bit text
  EXPECT_EQ(ApiRead(path, "General", "Top"), "-12");
  EXPECT_EQ(ApiRead(path, "General", "Left"), "300");
  EXPECT_EQ(ApiRead(path, "Base", "NeedLoad"), "1");
  EXPECT_EQ(ApiRead(path, "Base", "LastDownLoaded"), "22.12.2026 12:00:00");
  EXPECT_EQ(ApiRead(path, "Base", "ToFile"), "c:\\x.zip");
  EXPECT_EQ(ApiRead(path, "New \xc0", "Name"), "\xcf\xf0\xe8");
  // The function returns an unsigned number, so -12 is compared after conversion to unsigned; the
  // minus sign in the file must still be understood.
  EXPECT_EQ(GetPrivateProfileIntA("General", "Top", 0, path.c_str()), -12);
  // "general" was matched to the existing section, so it adds no second entry, and the new section
  // comes last.
  EXPECT_EQ(ApiSections(path), (std::vector<std::string>{"General", "Base", "New \xc0"}));
}

TEST(ProfileApi, TIniFileReadsWhatTheProfileFunctionsWrite) {
  TempDir dir;
  const std::string path = dir.File("config.ini");
  ASSERT_TRUE(WritePrivateProfileStringA("General", "Top", "7", path.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA("General", "Left", "8", path.c_str()));
  ASSERT_TRUE(
      WritePrivateProfileStringA("Base", "LastDownLoaded", "22.12.2026 14:05:09", path.c_str()));
  // A hexadecimal number, which ReadBool must take as true below.
  ASSERT_TRUE(WritePrivateProfileStringA("Base", "NeedLoad", "0x1", path.c_str()));
  // Replaces the 7 written above, because the profile functions ignore case in names; ReadInteger
  // must then give -9.
  ASSERT_TRUE(WritePrivateProfileStringA("general", "TOP", "-9", path.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA("Base", "Name", "\xcf\xf0\xe8", path.c_str()));
  // With all three names null the call only flushes, and it returns zero even then, so its result
  // isn't asserted.
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, path.c_str());  // flush

  const TIniFile ini(path, Forms());
  EXPECT_EQ(ini.ReadInteger("General", "Top", 100), -9);
  EXPECT_EQ(ini.ReadInteger("General", "Left", 100), 8);
  EXPECT_TRUE(ini.ReadBool("Base", "NeedLoad", false));
  EXPECT_EQ(ini.ReadString("Base", "Name", ""), "\xcf\xf0\xe8");
  EXPECT_EQ(ini.ReadString("Base", "LastDownLoaded", ""), "22.12.2026 14:05:09");
  EXPECT_EQ(ini.ReadSections(), ApiSections(path));

  // And the file written by both stays readable by both.
  TIniFile writer(path, Forms());
  writer.WriteInteger("General", "Left", 44);
  EXPECT_EQ(ApiRead(path, "General", "Left"), "44");
  EXPECT_EQ(ApiRead(path, "General", "Top"), "-9");
}

TEST(ProfileApi, TIniFileSeesWhatTheProfileFunctionsChangeInAFileItHasRead) {
  TempDir dir;
  const std::string path = dir.File("config.ini");
  WriteFileBytes(path, "[General]\r\nTop=7\r\nLeft=8\r\n");
  // Past a tick of the file system's clock after the change: what TIniFile reads of the file is
  // then served again as long as the file's stamp stays the same.
  Sleep(300);
  int reads = 0;
  // Counts only reads of this path, so other files can't disturb the totals.
  SetFileReadHook([&](const std::string& p) { reads += p == path; });
  const TIniFile ini(path, Forms());
  EXPECT_EQ(ini.ReadInteger("General", "Top", 0), 7);
  EXPECT_EQ(ini.ReadInteger("General", "Left", 0), 8);
  EXPECT_EQ(ini.ReadSections(), std::vector<std::string>{"General"});
  // Three queries, one read of the file: the later two were served from what the first one had
  // read.
  EXPECT_EQ(reads, 1);
  // The same size, the same file.
  ASSERT_TRUE(WritePrivateProfileStringA("General", "Top", "9", path.c_str()));
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, path.c_str());  // flush
  // "7" became "9", so the size can't betray the change; the same object must notice it by the
  // file's stamp and read once more.
  EXPECT_EQ(ini.ReadInteger("General", "Top", 0), 9);
  EXPECT_EQ(reads, 2);
  SetFileReadHook(nullptr);
}

TEST(ProfileApi, FileStatesKeepTheWriteTimeTo100Nanoseconds) {
  TempDir dir;
  const std::string path = dir.File("config.ini");
  WriteFileBytes(path, "[S]\r\nk=1\r\n");
  // 2024-03-05 07:00:00.9876543 UTC as a file time: 100 ns since 1601.
  const ULONGLONG ticks = 116444736000000000ULL + 1709622000ULL * 10000000ULL + 9876543ULL;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(ticks);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  // The right to write attributes is enough for SetFileTime. The handle shares nothing, so it is
  // closed before the file is queried.
  HANDLE h =
      CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &ft));
  CloseHandle(h);
  FileState stamp;
  ASSERT_TRUE(QueryFileState(path, stamp));
  // Nanoseconds since 1970: the first term of ticks is the span from 1601 to 1970, and the
  // remaining 17096220009876543 units of 100 ns, times 100, give this number.
  EXPECT_EQ(stamp.modified, 1709622000987654300LL);
}

TEST(ProfileApi, SectionListsAreCutAlike) {
  TempDir dir;
  const std::string path = dir.File("many.ini");
  std::string file;
  for (int i = 0; i < 170; ++i) {
    // The number keeps the names distinct in their first five characters; the padding makes each
    // 99 long, or 100 bytes with its NUL. All 170 need 17,000 bytes, more than the 16,384 of
    // ApiSections, so the cut falls within the 164th name.
    std::string name = "S" + std::to_string(1000 + i);
    name.resize(99, 'x');
    file += "[" + name + "]\r\nk=v\r\n";
  }
  WriteFileBytes(path, file);
  const std::vector<std::string> ours = TIniFile(path, Forms()).ReadSections();
  const std::vector<std::string> api = ApiSections(path);
  // Proves that a cut took place; without it, two complete lists would also pass the comparison.
  EXPECT_LT(ours.size(), 170u);
  EXPECT_EQ(ours, api);
}

TEST(ProfileApi, AReadOnlyFileIsRefusedAndLeftAsItWas) {
  TempDir dir;
  const std::string path = dir.File("config.ini");
  const std::string before = "[General]\r\nTop=1\r\n";
  WriteFileBytes(path, before);
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
  TIniFile ini(path, Forms());
  // Caught by hand because the message, with its path, is checked as well as the type.
  try {
    ini.WriteInteger("General", "Top", 2);
    ADD_FAILURE() << "the write was not refused";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
  }
  EXPECT_EQ(ReadFileBytes(path), before);
  // Windows refuses to delete a read-only file, so the attribute is cleared before the temporary
  // folder goes.
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
