#pragma once
// A main window on fakes, but with the system's own process runner and the stand-in 1C as
// PathTo1C.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/loading/exchange_run_fixture.h"
#include "tests/loading/system_runner.h"

// Looks every 10 ms. The file is tested before the clock, so one that already exists succeeds even
// with a wait of 0.
inline bool WaitForFile(const std::string& path, int ms = 20000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

inline std::string StandIn() { return FolderOf(ProgramPath()) + EA_STAND_IN_1C_NAME; }

class StandInRun : public ::testing::Test {
 protected:
  StandInRun()
      : runner(NewSystemRunner()),
        main(TfMainDeps{
            window, boxes, dialer, ftp, icmp, *runner, forms, dir.File("exchange-agent"), {}}) {
    WriteFileBytes(dir.File("language.ini"), LanguageText());
    db = MakeDatabase(dir, "db");
    // The section text is made from db, so the database folder has to be created first.
    WriteFileBytes(dir.File("config.ini"), SectionText(db));
    BindSection(main, dir, forms, StandIn());
    syslog = db + "syslog" + PathSeparator();
    package = dir.File("package.zip");
  }

  void Scenario(const std::string& text) { WriteFileBytes(db + "stand-in-1c.scenario", text); }
  std::string Received() { return ReadFileBytes(syslog + "stand-in-1c.received"); }
  bool NeedLoad() { return main.ConfigIni->ReadBool("Base", "NeedLoad", false); }
  // The log without our own line for a load that did not succeed, which LoadFailures() holds.
  std::vector<std::string> Logged() const { return Without(window.log.items, true); }
  std::vector<std::string> LoadFailures() const { return Without(window.log.items, false); }
  // With others true it keeps the lines that lack the failure prefix, with false those that have
  // it; order is kept either way.
  static std::vector<std::string> Without(const std::vector<std::string>& lines, bool others) {
    std::vector<std::string> kept;
    for (const std::string& line : lines)
      if ((line.rfind("Data not loaded: ", 0) == 0) != others) kept.push_back(line);
    return kept;
  }

  // Members are built in this order whatever the initializer list says: main takes the ones above
  // it, so it must stay below them.
  TempDir dir;
  FakeWindow window;
  FakeBoxes boxes;
  FakeDialer dialer;
  FakeFtp ftp;
  FakeIcmp icmp;
  RegionalForms forms;
  std::unique_ptr<IProcessRunner> runner;
  TfMain main;
  std::string db, syslog, package;
};
