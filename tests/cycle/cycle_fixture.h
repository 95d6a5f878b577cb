#pragma once
// A TfMain on fakes with a configuration of exchange sections, each with its own FTP account,
// remote package and database folder, for driving the update cycle and the connection watch.

#include <filesystem>
#include <string>
#include <vector>

#include "tests/fakes/fakes.h"

inline const char kCycleLanguage[] =
    "[en]\r\n"
    "Connected=Connected\r\n"
    "NoPingPermission=No permission to send ICMP echoes\r\n"
    "FTPAuthorizeError=Login failed:\r\n"
    "NoUpdates=No updates\r\n"
    "StartLoading=Start loading\r\n"
    "UQLoadDataIn1C=Load into 1C\r\n"
    "UpdateRejected=Update rejected:\r\n"
    "RetryIn=Trying again:\r\n";

// A package date as the server reports it: 2 January 2026, hour:04:05.
inline TDateTime PackageDate(int hour) { return EncodeDateTime({2026, 1, 2, hour, 4, 5, 0}); }

class CycleFixture {
 public:
  struct Section {
    std::string name;
    std::string keys;         // further lines "Key=value\r\n"
    std::string toFile = {};  // empty: Package(name)
  };

  // Writes config.ini with [General] and the sections, binds the window's files to it as the
  // start-up does and makes every section's database folder.
  void Configure(const std::vector<Section>& sections, const std::string& generalKeys = "") {
    std::string text =
        "[General]\r\nLanguage=en\r\nPathTo1Cexe=" + fake.dir.File("1cv8") + "\r\n" + generalKeys;
    for (const Section& s : sections) {
      names_.push_back(s.name);
      text += "[" + s.name + "]\r\nSectionName=" + s.name + " name\r\nRemoteSystem=" + s.name +
              ".example\r\nSystemUser=u\r\nSystemPassword=p\r\nFromFile=/out/" + s.name +
              ".zip\r\nToFile=" + (s.toFile.empty() ? Package(s.name) : s.toFile) +
              "\r\nPathToDB=" + Database(s.name) + "\r\n" + s.keys;
      std::filesystem::create_directories(Database(s.name) + "syslog");
    }
    WriteFileBytes(fake.ConfigPath(), text);
    TfMain& m = fake.Main();
    m.ConfigIni = std::make_unique<TIniFile>(fake.ConfigPath(), fake.forms);
    m.LanguageIni = std::make_unique<TIniFile>(fake.dir.File("language.ini"), fake.forms);
    m.LangSection = "en";
    m.Sections = m.ConfigIni->ReadSections();
    m.PathTo1C = fake.dir.File("1cv8");
  }

  // The section's server accepts the login and holds its package with this date.
  void Serve(const std::string& name, TDateTime date, const std::string& content = "package") {
    fake.ftp.accounts[name + ".example"] = {"u", "p"};
    fake.ftp.files["/out/" + name + ".zip"] = {content, date};
  }

  std::string Package(const std::string& name) const { return fake.dir.File(name + ".zip"); }
  std::string Database(const std::string& name) const {
    return fake.dir.File(name + "-db") + std::string(1, fake.dir.Path().back());
  }

  bool NeedLoad(const std::string& name) const {
    return fake.main->ConfigIni->ReadBool(name, "NeedLoad", false);
  }

  // The sections whose database 1C was started on, in order.
  std::vector<std::string> Loaded() const {
    std::vector<std::string> loaded;
    for (const auto& started : fake.processes.started)
      for (const std::string& name : names_)
        for (const std::string& arg : started.args)
          if (arg == "/d" + Database(name)) loaded.push_back(name);
    return loaded;
  }

  // The logins and transfers, in order.
  std::vector<std::string> Conversation() const {
    std::vector<std::string> lines;
    for (const std::string& c : fake.ftp.commands)
      if (c.rfind("CONNECT ", 0) == 0 || c.rfind("RETR ", 0) == 0) lines.push_back(c);
    return lines;
  }
  // Whether anything at all was asked about this section's package.
  bool Asked(const std::string& name) const {
    for (const std::string& c : fake.ftp.commands)
      if (c.find("/out/" + name + ".zip") != std::string::npos) return true;
    return false;
  }

  FakeMain fake{"", kCycleLanguage};

 private:
  std::vector<std::string> names_;
};
