#pragma once
// A main window on fakes with one exchange section whose database folder holds "syslog".

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "loading/u2.h"
#include "platform/profile_file.h"
#include "platform/program_path.h"
#include "shell/main_window.h"
#include "tests/fakes/fakes.h"
#include "tests/fakes/temp_dir.h"
#include "tests/loading/zip_writer.h"

inline const std::string kPassword = "pa55word";
inline const std::string kEchoPrefix = "        [+1C]";

inline std::string LanguageText() {
  return "[English]\r\n"
         "MessageUpdateConfig1=The database is in use.\r\n"
         "MessageUpdateConfig2=Close 1C for\r\n"
         "MessageUpdateConfig3=and press Retry.\r\n"
         "StartLoading=Loading started\r\n"
         "EndLoading=Loading ended\r\n"
         "ErrorStarting1C=Could not start 1C:\r\n"
         "SuccessLoading=Loaded:\r\n"
         "StillRunning1C=Still running:\r\n";
}

inline std::string SectionText(const std::string& db) {
  return "[Base]\r\nSectionName=Main office\r\nPathToDB=" + db +
         "\r\nUser=Clerk\r\nPassword=" + kPassword + "\r\nNeedLoad=1\r\nMaxDataFileSize=1000\r\n";
}

// The eight lines 1C is given, byte for byte.
inline std::string ExpectedParameters(const std::string& db, bool shared) {
  const std::string sep(1, PathSeparator());
  return "[General]\r\nQuit=1\r\nAutoExchange=1\r\nOutput=" + db + "syslog" + sep +
         "distrib.log\r\n[AutoExchange]\r\nSharedMode=" + (shared ? "1" : "0") +
         "\r\nReadFrom=*\r\n\r\n";
}

// Packages of each kind for a MaxDataFileSize of 1000.
inline std::string PackageOfKind(PackageKind kind) {
  switch (kind) {
    case PackageKind::ConfigurationFile:
      return BuildZip({{"1Cv8.MD", "cfg", {}, false}, {"DATA.XML", "x", {}, false}});
    case PackageKind::LargeDataFile:
      return BuildZip({{"DATA.DAT", "", 5000, false}});
    case PackageKind::PlainData:
      break;
  }
  return BuildZip({{"DATA.XML", "x", {}, false}});
}

// Binds the window to config.ini and language.ini in dir and makes "Base" current.
inline void BindSection(TfMain& main, const TempDir& dir, const RegionalForms& forms,
                        const std::string& pathTo1C) {
  main.ConfigIni = std::make_unique<TIniFile>(dir.File("config.ini"), forms);
  main.LanguageIni = std::make_unique<TIniFile>(dir.File("language.ini"), forms);
  main.LangSection = "English";
  main.CurrentSection = "Base";
  main.PathTo1C = pathTo1C;
}

// The database folder path with its separator, "syslog" created inside.
inline std::string MakeDatabase(const TempDir& dir, const std::string& name) {
  std::string db = dir.File(name) + PathSeparator();
  std::filesystem::create_directories(db + "syslog");
  return db;
}
