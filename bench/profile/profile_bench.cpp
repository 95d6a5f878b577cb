// In-process timings of the profile files as the program uses them:
// - the reads one update cycle makes per section (its keys in config.ini and its status
//   messages in language.ini), in configurations of 10, 100 and 1,000 sections, as the time per
//   section: with the files unchanged it should not grow with the number of sections;
// - the memory a parsed 50 MB config.ini takes (resident and peak, from /proc on Linux);
// - single calls: a message read, a status write (a new file flushed and put in place) and
//   date-time text both ways.
//   profile_bench [FOLDER] [REPEATS]
// FOLDER (default: the current one) receives the bench-*.ini files, removed at the end.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/profile_file.h"

namespace {

using Clock = std::chrono::steady_clock;

double Micros(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double, std::micro>(end - start).count();
}

void Time(const char* name, int repeats, const std::function<void()>& call) {
  std::vector<double> us;
  us.reserve(static_cast<size_t>(repeats));
  for (int i = 0; i < repeats; ++i) {
    const auto start = Clock::now();
    call();
    us.push_back(Micros(start, Clock::now()));
  }
  std::sort(us.begin(), us.end());
  std::printf("%-44s median %9.1f us   fastest %9.1f us   (%d calls)\n", name, us[us.size() / 2],
              us.front(), repeats);
}

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file changed moments ago is read again at each read until its last change lies a tick of
// the file system's clock back; a config.ini that nobody touched since the program started is
// what is timed here.
void LetSettle() { std::this_thread::sleep_for(std::chrono::milliseconds(250)); }

std::string SectionName(size_t i) { return "Base" + std::to_string(i); }

std::string ExchangeSection(size_t i) {
  return "[" + SectionName(i) + "]\r\nSectionName=Branch office " + std::to_string(i) +
         "\r\nRemoteSystem=127.0.0.1\r\nSystemUser=exchange\r\nSystemPassword=secret\r\n"
         "FromFile=/out/branch" +
         std::to_string(i) +
         ".zip\r\n"
         "ToFile=C:\\in\\branch" +
         std::to_string(i) +
         ".zip\r\n"
         "LastDownLoaded=22.12.2026 14:05:09\r\nNeedLoad=0\r\nPauseAfterDownload=0\r\n"
         "MaxDataFileSize=0\r\nPathToDB=C:\\db\\branch\\\r\nUser=Loader\r\nPassword=secret\r\n";
}

std::string Config(size_t sections) {
  std::string config = "[General]\r\nLanguage=en\r\nPingHost=127.0.0.1\r\nTop=100\r\nLeft=100\r\n";
  for (size_t i = 0; i < sections; ++i) config += ExchangeSection(i);
  return config;
}

// What the cycle reads for one section that is up to date: its keys in both passes and the
// messages of its status line and log.
size_t ReadOneSection(const TIniFile& ini, const TIniFile& language, const std::string& s) {
  size_t n = 0;
  n += language.ReadString("en", "CheckingFTPUserPassword", "").size();
  n += ini.ReadString(s, "RemoteSystem", "").size();
  n += ini.ReadString(s, "SystemUser", "").size();
  n += ini.ReadString(s, "SystemPassword", "").size();
  n += ini.ReadString(s, "FromFile", "").size();
  n += ini.ReadString(s, "ToFile", "").size();
  n += language.ReadString("en", "CheckUpdates", "").size();
  n += ini.ReadDateTime(s, "LastDownLoaded", 0) > 0;
  n += language.ReadString("en", "NoUpdates", "").size();
  n += ini.ReadString(s, "SectionName", "").size();
  n += ini.ReadBool(s, "NeedLoad", false);
  return n;
}

size_t CycleReads(const std::string& folder, const std::string& languagePath,
                  const RegionalForms& forms) {
  size_t sink = 0;
  for (size_t sections : {10u, 100u, 1000u}) {
    const std::string path = folder + "bench-cycle.ini";
    const std::string config = Config(sections);
    Write(path, config);
    LetSettle();
    const TIniFile ini(path, forms);
    const TIniFile language(languagePath, forms);
    // Passes over all sections until half a second has gone and at least three are done, or,
    // where a pass is slow, until five seconds have gone.
    std::vector<double> perSection;
    const auto begin = Clock::now();
    auto more = [&] {
      const double elapsed = Micros(begin, Clock::now());
      if (perSection.empty()) return true;
      return elapsed < 5e6 && (perSection.size() < 3 || elapsed < 5e5);
    };
    while (more()) {
      const auto start = Clock::now();
      for (const std::string& s : ini.ReadSections()) {
        if (s != "General") sink += ReadOneSection(ini, language, s);
      }
      perSection.push_back(Micros(start, Clock::now()) / static_cast<double>(sections));
    }
    std::sort(perSection.begin(), perSection.end());
    std::printf(
        "in-process cycle reads, %4zu sections (%7zu bytes): median %9.1f us per section, "
        "fastest %9.1f (%zu passes)\n",
        sections, config.size(), perSection[perSection.size() / 2], perSection.front(),
        perSection.size());
    RemoveFile(path);
  }
  return sink;
}

// Resident and peak memory of this process in KiB, from /proc/self/status; -1 where the
// system has no such file.
long StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
  }
  return -1;
}

// Lets the peak start again from the present size (Linux 4.0 and later).
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

size_t BigFileMemory(const std::string& folder, const RegionalForms& forms) {
  const size_t target = 50u << 20;
  std::string config = Config(0);
  size_t sections = 0;
  while (config.size() < target) config += ExchangeSection(sections++);
  const std::string path = folder + "bench-big.ini";
  Write(path, config);
  LetSettle();
  const std::string last = SectionName(sections - 1);
  const double mib = static_cast<double>(config.size()) / (1 << 20);
  config = std::string();  // not to be counted

  size_t sink = 0;
  const TIniFile ini(path, forms);
  ResetPeak();
  const long before = StatusKiB("VmRSS");
  auto start = Clock::now();
  sink += ini.ReadString(last, "ToFile", "").size();
  const double first = Micros(start, Clock::now());
  const long after = StatusKiB("VmRSS"), peak = StatusKiB("VmHWM");
  start = Clock::now();
  sink += ini.ReadString(last, "SectionName", "").size();
  const double second = Micros(start, Clock::now());
  if (before < 0 || after < 0 || peak < 0) {
    std::printf("in-process memory: /proc/self/status not available\n");
  } else {
    const double residentMiB = static_cast<double>(after - before) / 1024.0;
    const double peakMiB = static_cast<double>(peak - before) / 1024.0;
    std::printf(
        "in-process %.1f MiB config.ini (%zu sections), one read, memory from /proc/self/status: "
        "resident %+.1f MiB after it "
        "(%.2f x the file), peak %+.1f MiB during it (%.2f x the file)\n",
        mib, sections, residentMiB, residentMiB / mib, peakMiB, peakMiB / mib);
  }
  std::printf("in-process %.1f MiB config.ini: first read %.0f us, next read %.1f us\n", mib, first,
              second);
  RemoveFile(path);
  return sink;
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder = argc > 1 ? argv[1] : ".";
  if (folder.back() != '/' && folder.back() != '\\') folder += '/';
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2000;

  // A catalog of two languages with 25 messages each, and the ones the cycle shows.
  std::string catalog;
  for (const char* lang : {"ua", "en"}) {
    catalog += std::string("[") + lang + "]\r\n";
    for (int i = 0; i < 25; ++i) {
      catalog += "Message" + std::to_string(i) + "=Some message text of ordinary length " +
                 std::to_string(i) + "\r\n";
    }
    catalog +=
        "CheckingFTPUserPassword=Checking user and password\r\nCheckUpdates=Checking "
        "for updates\r\nNoUpdates=No updates for\r\n";
  }
  const std::string config = Config(20);
  const std::string languagePath = folder + "bench-language.ini";
  const std::string configPath = folder + "bench-config.ini";
  Write(languagePath, catalog);
  Write(configPath, config);
  LetSettle();

  RegionalForms forms;
  size_t sink = CycleReads(folder, languagePath, forms);
  sink += BigFileMemory(folder, forms);

  const TIniFile language(languagePath, forms);
  TIniFile ini(configPath, forms);
  std::printf("in-process single calls: language.ini %zu bytes, config.ini %zu bytes\n",
              catalog.size(), config.size());
  Time("ReadString (message, last key)", repeats,
       [&] { sink += language.ReadString("en", "Message24", "").size(); });
  Time("ReadDateTime (last section)", repeats,
       [&] { sink += ini.ReadDateTime("Base19", "LastDownLoaded", 0) > 0; });
  Time("ReadSections", repeats, [&] { sink += ini.ReadSections().size(); });
  Time("WriteBool (last section, in place)", std::min(repeats, 500),
       [&] { ini.WriteBool("Base19", "NeedLoad", sink % 2 == 0); });
  const TDateTime v = 46378.58691;
  Time("DateTimeToText", repeats, [&] { sink += DateTimeToText(v, forms).size(); });
  Time("TextToDateTime", repeats, [&] {
    TDateTime back = 0;
    sink += TextToDateTime("22.12.2026 14:05:09", forms, 2026, back);
  });
  RemoveFile(languagePath);
  RemoveFile(configPath);
  return sink == 0;  // keeps the calls from being optimised away
}
