// The typed views of the configuration: each getter reads its own key with its own default,
// nothing is kept between calls, and what the program writes is spelt as the file expects.
#include "shell/section_settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/datetime.h"
#include "platform/profile_file.h"
#include "platform/program_path.h"
#include "tests/fakes/temp_dir.h"

namespace {

// Runs the typed views over real configuration files in a temporary folder and compares what
// getters return and what setters leave in the file, byte for byte. One table drives the key and
// default test, and another sends path spellings through InProgramFolder alone and then through
// four path getters. The last two tests keep one view alive while the file under it is rewritten,
// so the order of their writes and reads matters. Expected paths are built from kWindows and
// kFolder, which must be initialised before the tables that use them.
const bool kWindows = PathSeparator() == '\\';
// The program folder the views resolve relative paths against.
const std::string kFolder = kWindows ? "C:\\Prog\\" : "/opt/agent/";
// An absolute path of this system, from its POSIX spelling.
std::string Absolute(std::string path) {
  // On Windows "/in/shop.zip" becomes "D:\in\shop.zip"; elsewhere the POSIX spelling is absolute
  // as it stands.
  if (!kWindows) return path;
  for (char& c : path)
    if (c == '/') c = '\\';
  return "D:" + path;
}

// One row for one getter: read turns the result into text, so booleans, numbers and dates share
// one comparison.
struct Getter {
  const char* key;  // as the configuration file spells it
  std::string value, expected, expectedWhenMissing;
  std::function<std::string(const SectionSettings&)> read;
};

std::string Text(bool b) { return b ? "true" : "false"; }

// In each row expected differs from expectedWhenMissing, so a getter reading a wrong key fails.
// FromFile keeps its slashes on Windows too, because it is not resolved, while ToFile and PathToDB
// need an absolute path to come back unchanged. NeedLoad takes 2 as true, MaxDataFileSize reads
// hexadecimal 0x400 as 1024, and a missing date is day zero, 30.12.1899, shown without a time.
const Getter kSectionGetters[] = {
    {"SectionName", "Shop", "Shop", "", [](auto& s) { return s.SectionName(); }},
    {"RemoteSystem", "ftp.example:2121", "ftp.example:2121", "",
     [](auto& s) { return s.RemoteSystem(); }},
    {"SystemUser", "shop", "shop", "", [](auto& s) { return s.SystemUser(); }},
    {"SystemPassword", "secret", "secret", "", [](auto& s) { return s.SystemPassword(); }},
    {"FromFile", "/out/shop.zip", "/out/shop.zip", "", [](auto& s) { return s.FromFile(); }},
    {"ToFile", Absolute("/in/shop.zip"), Absolute("/in/shop.zip"), "",
     [](auto& s) { return s.ToFile(); }},
    {"LastDownLoaded", "12.03.2024 14:05:09", "12.03.2024 14:05:09", "30.12.1899",
     [](auto& s) { return DateTimeToText(s.LastDownLoaded(), RegionalForms{}); }},
    {"NeedLoad", "2", "true", "false", [](auto& s) { return Text(s.NeedLoad()); }},
    {"PauseAfterDownload", "1", "true", "false",
     [](auto& s) { return Text(s.PauseAfterDownload()); }},
    {"MaxDataFileSize", "0x400", "1024", "0",
     [](auto& s) { return std::to_string(s.MaxDataFileSize()); }},
    {"PathToDB", Absolute("/base/"), Absolute("/base/"), "", [](auto& s) { return s.PathToDB(); }},
    {"User", "Admin", "Admin", "", [](auto& s) { return s.User(); }},
    {"Password", "1c-secret", "1c-secret", "", [](auto& s) { return s.Password(); }},
    {"PublicKey", "AAAA", "AAAA", "", [](auto& s) { return s.PublicKey(); }},
};

TEST(SectionSettings, EachGetterReadsItsOwnKeyAndItsDefaultWhenMissing) {
  for (const Getter& g : kSectionGetters) {
    SCOPED_TRACE(g.key);
    // A new folder for each row, so no key of an earlier row can answer for this one.
    TempDir dir;
    const std::string path = dir.File("config.ini");
    // The key alone in its section, another section holding it too: only the bound one counts.
    WriteFileBytes(path, std::string("[Shop]\r\n") + g.key + "=" + g.value + "\r\n[Other]\r\n" +
                             g.key + "=" + g.value + "\r\n");
    TIniFile config(path, RegionalForms{});
    EXPECT_EQ(g.read(SectionSettings(config, "Shop", kFolder)), g.expected);
    // The file has no [Missing] section: a getter that strayed into [Shop] or [Other] would return
    // the value instead of the default.
    EXPECT_EQ(g.read(SectionSettings(config, "Missing", kFolder)), g.expectedWhenMissing);
  }
}

// A scheduler starts the program in a folder of its own choosing (System32, "/"): no local path
// of the configuration may depend on it.
TEST(ConfigurationPaths, RelativeOnesAreTakenInTheProgramFolderAbsoluteOnesStay) {
  struct Case {
    std::string written, resolved;
  };
  // An empty path stays empty rather than becoming the folder itself, and "../" is joined as
  // written, not collapsed.
  std::vector<Case> cases = {
      {"", ""},
      {"shop.zip", kFolder + "shop.zip"},
      {"in/shop.zip", kFolder + "in/shop.zip"},
      {"../shared/shop.zip", kFolder + "../shared/shop.zip"},
      {Absolute("/in/shop.zip"), Absolute("/in/shop.zip")},
  };
  if (kWindows) {
    // Drive-relative "C:shop.zip" and root-relative "\in\shop.zip" count as absolute here and pass
    // through unchanged.
    for (const char* absolute : {"C:\\in\\shop.zip", "c:/in/shop.zip", "C:shop.zip",
                                 "\\\\server\\share\\shop.zip", "\\in\\shop.zip", "/in/shop.zip"})
      cases.push_back({absolute, absolute});
    cases.push_back({"in\\shop.zip", kFolder + "in\\shop.zip"});
  } else {
    // Windows spellings are file names here like any other.
    cases.push_back({"C:\\in\\shop.zip", kFolder + "C:\\in\\shop.zip"});
    cases.push_back({"\\in\\shop.zip", kFolder + "\\in\\shop.zip"});
  }
  TempDir dir;
  const std::string path = dir.File("config.ini");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    // The joining rule is checked alone first, so a failure below points at a getter that does not
    // apply it.
    EXPECT_EQ(InProgramFolder(kFolder, c.written), c.resolved);
    WriteFileBytes(path, "[General]\r\nPathTo1Cexe=" + c.written + "\r\nLogFile=" + c.written +
                             "\r\n[Shop]\r\nToFile=" + c.written + "\r\nPathToDB=" + c.written +
                             "\r\n");
    TIniFile config(path, RegionalForms{});
    const SectionSettings shop(config, "Shop", kFolder);
    const GeneralSettings general(config, kFolder);
    EXPECT_EQ(shop.ToFile(), c.resolved);
    EXPECT_EQ(shop.PathToDB(), c.resolved);
    EXPECT_EQ(general.PathTo1Cexe(), c.resolved);
    EXPECT_EQ(general.LogFile(), c.resolved);
  }
}

TEST(SectionSettings, ReadsTheFileAtEveryCallAndWritesAtOnceWithTheFilesSpelling) {
  TempDir dir;
  const std::string path = dir.File("config.ini");
  // [General] follows [Shop], so a key added to [Shop] has to be inserted before it, not appended
  // to the file.
  WriteFileBytes(path, "[Shop]\r\nSectionName=Shop\r\n[General]\r\n");
  TIniFile config(path, RegionalForms{});
  SectionSettings shop(config, "Shop", kFolder);
  EXPECT_EQ(shop.Name(), "Shop");
  EXPECT_EQ(shop.SectionName(), "Shop");
  EXPECT_FALSE(shop.NeedLoad());

  // Edited by hand while the view lives.
  WriteFileBytes(path, "[Shop]\r\nSectionName=Shop 2\r\nNeedLoad=1\r\n[General]\r\n");
  // A value remembered from the first call would still be "Shop".
  EXPECT_EQ(shop.SectionName(), "Shop 2");
  EXPECT_TRUE(shop.NeedLoad());

  // NeedLoad is already in the file and is replaced on its own line, as 0 rather than "false".
  shop.SetNeedLoad(false);
  // LastDownLoaded is absent, so it becomes the last line of [Shop].
  shop.SetLastDownLoaded(EncodeDateTime({2024, 3, 12, 14, 5, 9, 0}));
  EXPECT_EQ(ReadFileBytes(path),
            "[Shop]\r\nSectionName=Shop 2\r\nNeedLoad=0\r\nLastDownLoaded=12.03.2024 14:05:09\r\n"
            "[General]\r\n");
}

TEST(GeneralSettings, DefaultsOnlyForMissingKeysAndThePositionWrittenIntoGeneral) {
  TempDir dir;
  const std::string path = dir.File("config.ini");
  // The file does not exist yet; the same object must pick it up once it is written below.
  TIniFile config(path, RegionalForms{});
  GeneralSettings general(config, kFolder);
  // No file at all.
  EXPECT_EQ(general.Language(), "ua");
  EXPECT_EQ(general.Top(), 100);
  EXPECT_EQ(general.Left(), 100);
  EXPECT_EQ(general.ConnectTo(), "");
  EXPECT_EQ(general.PingHost(), "");
  EXPECT_EQ(general.PathTo1Cexe(), "");
  EXPECT_EQ(general.LogFile(), "");
  EXPECT_FALSE(general.CloseWhenDone());

  WriteFileBytes(path,
                 "[General]\r\nLanguage=\r\nConnectTo=Office\r\nPingHost=ftp.example\r\n"
                 "PathTo1Cexe=C:\\1C\\1cv7.exe\r\nTop=abc\r\nLogFile=agent.log\r\n"
                 "CloseWhenDone=1\r\n");
  EXPECT_EQ(general.Language(), "");  // present but empty: no default
  EXPECT_EQ(general.ConnectTo(), "Office");
  EXPECT_EQ(general.PingHost(), "ftp.example");
  // Off Windows a drive letter does not make a path absolute, so the program folder is put in
  // front.
  EXPECT_EQ(general.PathTo1Cexe(), kWindows ? "C:\\1C\\1cv7.exe" : kFolder + "C:\\1C\\1cv7.exe");
  EXPECT_EQ(general.Top(), 100);  // not a number
  EXPECT_EQ(general.LogFile(), kFolder + "agent.log");
  EXPECT_TRUE(general.CloseWhenDone());

  // Top=abc is overwritten where it stands, while Left, absent so far, goes to the end of
  // [General]; the empty Language line survives.
  general.SetTop(140);
  general.SetLeft(-20);
  EXPECT_EQ(ReadFileBytes(path),
            "[General]\r\nLanguage=\r\nConnectTo=Office\r\nPingHost=ftp.example\r\n"
            "PathTo1Cexe=C:\\1C\\1cv7.exe\r\nTop=140\r\nLogFile=agent.log\r\n"
            "CloseWhenDone=1\r\nLeft=-20\r\n");
}

}  // namespace
