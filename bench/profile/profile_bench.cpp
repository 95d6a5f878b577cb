// Times the operations the program repeats most: a message read from language.ini (the file is
// read anew at each call), a status write to config.ini (a new file flushed and put in place),
// and date-time text both ways.
//   profile_bench [FOLDER] [REPEATS]
// FOLDER (default: the current one) receives bench-language.ini and bench-config.ini.
// Prints the median and the fastest microseconds of one call.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/profile_file.h"

namespace {

void Time(const char* name, int repeats, const std::function<void()>& call) {
  std::vector<double> us;
  us.reserve(static_cast<size_t>(repeats));
  for (int i = 0; i < repeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    call();
    const auto end = std::chrono::steady_clock::now();
    us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  std::sort(us.begin(), us.end());
  std::printf("%-40s median %9.1f us   fastest %9.1f us   (%d calls)\n", name, us[us.size() / 2],
              us.front(), repeats);
}

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder = argc > 1 ? argv[1] : ".";
  if (folder.back() != '/' && folder.back() != '\\') folder += '/';
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2000;

  // A catalog of two languages with 25 messages each, the last key looked up.
  std::string catalog;
  for (const char* lang : {"ua", "en"}) {
    catalog += std::string("[") + lang + "]\r\n";
    for (int i = 0; i < 25; ++i) {
      catalog += "Message" + std::to_string(i) + "=Some message text of ordinary length " +
                 std::to_string(i) + "\r\n";
    }
  }
  // A configuration with [General] and 20 exchange sections.
  std::string config = "[General]\r\nLanguage=en\r\nPingHost=127.0.0.1\r\nTop=100\r\nLeft=100\r\n";
  for (int i = 0; i < 20; ++i) {
    config += "[Base" + std::to_string(i) +
              "]\r\nSectionName=Base\r\nRemoteSystem=127.0.0.1\r\nSystemUser=u\r\n"
              "SystemPassword=p\r\nFromFile=/out/pkg.zip\r\nToFile=C:\\in\\pkg.zip\r\n"
              "LastDownLoaded=22.12.2026 14:05:09\r\nNeedLoad=0\r\nPathToDB=C:\\db\\\r\n";
  }
  const std::string languagePath = folder + "bench-language.ini";
  const std::string configPath = folder + "bench-config.ini";
  Write(languagePath, catalog);
  Write(configPath, config);

  RegionalForms forms;
  const TIniFile language(languagePath, forms);
  TIniFile ini(configPath, forms);
  std::printf("language.ini %zu bytes, config.ini %zu bytes\n", catalog.size(), config.size());

  size_t sink = 0;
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
