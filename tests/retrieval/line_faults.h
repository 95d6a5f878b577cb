#pragma once
// How the real program of a build copes with a slow or broken line and with a server whose
// package changes: one table of server behaviours, run once by each build's harness (the Linux
// program directly, the Windows one under Wine). A case is one or more runs of the program in
// one program folder against one scripted server; each connection the program makes is served
// the next behaviour of the case, in order.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/fakes/temp_dir.h"
#include "tests/loading/zip_writer.h"
#include "tests/retrieval/scripted_ftp_server.h"

namespace line_faults {

inline constexpr char kDate1[] = "20260102030405";
inline constexpr char kDate2[] = "20260102040506";
inline constexpr int64_t kMiB = 1024 * 1024;

// Stored ZIP archives of one entry, so that the load pass after a download takes them as data
// packages. Two of them differ in every block but are of one size: only the date tells them
// apart, as with two days' packages of a shop.
inline std::string Package(int64_t bytes, unsigned seed) {
  std::string data(static_cast<size_t>(bytes), '\0');
  uint32_t x = 2463534242u ^ seed;
  for (char& c : data) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xFF);
  }
  return BuildZip({{"data.txt", data, {}, false}});
}
inline const std::string& PackageA() {
  static const std::string bytes = Package(4 * kMiB, 1);
  return bytes;
}
inline const std::string& PackageB() {
  static const std::string bytes = Package(4 * kMiB, 2);
  return bytes;
}
inline const std::string& Previous() {
  static const std::string bytes = BuildZip({{"data.txt", "yesterday's rows", {}, false}});
  return bytes;
}

using File = FtpSession::File;
inline File Whole(const std::string& content, const std::string& mdtm) { return {content, mdtm}; }
inline File Cut(const std::string& content, const std::string& mdtm, int64_t after) {
  File file{content, mdtm};
  file.cutAfter = after;
  return file;
}

struct Run {
  std::vector<File> connections;  // what each connection of this run is served, in order
  const std::string* after;       // what ToFile holds once the run has ended
  bool partKept;                  // a partial file and its record wait for the next run
};

struct Case {
  const char* name;
  bool passive;
  std::string generalKeys, sectionKeys;
  std::vector<Run> runs;
  std::vector<std::string> rests;  // every REST the program sent, over all runs
  // The data sent over all runs may be at most this many times the package's size.
  double mostSent;
  const char* logged = nullptr;  // a line the log must hold after the last run
  int64_t rateLimitKiB = 0;      // the rate the transfer must not exceed by more than 20 %
};

inline std::vector<Case> Cases() {
  const std::string& a = PackageA();
  const std::string& b = PackageB();
  const int64_t cut = 5 * kMiB / 2;
  const std::string rest = "REST " + std::to_string(cut);
  File refusing = Whole(a, kDate1);
  refusing.refuseRest = true;
  File republished = Whole(a, kDate1);
  republished.mdtmOnceFetched = kDate2;
  return {
      {"CutPackageResumesWithinTheRun",
       false,
       "Retries=1\r\n",
       "",
       {{{Cut(a, kDate1, cut), Whole(a, kDate1)}, &a, false}},
       {rest},
       1.15},
      {"CutPackageResumesInTheNextRun",
       true,
       "Retries=0\r\n",
       "",
       {{{Cut(a, kDate1, cut)}, &Previous(), true}, {{Whole(a, kDate1)}, &a, false}},
       {rest},
       1.15},
      {"PackageChangedBetweenAttemptsArrivesWhole",
       true,
       "Retries=0\r\n",
       "",
       {{{Cut(a, kDate1, cut)}, &Previous(), true}, {{Whole(b, kDate2)}, &b, false}},
       {},
       1.65},
      {"RestRefusedStartsOver",
       false,
       "Retries=1\r\n",
       "",
       {{{Cut(a, kDate1, cut), refusing}, &a, false}},
       {rest},
       1.65},
      {"DateChangedDuringTheTransferLeavesTheOldPackage",
       true,
       "Retries=1\r\n",
       "",
       {{{republished}, &Previous(), false}, {{Whole(b, kDate2)}, &b, false}},
       {},
       2.05,
       "The package changed on the server while it was being received"},
      // The section's own value wins over [General]'s, which would not hold the rate at all.
      {"MaxRateHolds",
       true,
       "MaxRate=100000\r\n",
       "MaxRate=640\r\n",
       {{{Whole(a, kDate1)}, &a, false}},
       {},
       1.05,
       nullptr,
       640},
  };
}

// Names the row in the test's output instead of its bytes.
inline void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

inline std::string Key(const std::string& configPath, const std::string& section,
                       const std::string& key) {
  const std::string text = ReadFileBytes(configPath);
  const size_t at = text.find("[" + section + "]\r\n");
  if (at == std::string::npos) return "<no section>";
  const size_t end = text.find("\r\n[", at + 1);
  size_t found = text.find("\r\n" + key + "=", at);
  if (found == std::string::npos || found > end) return "<missing>";
  found += key.size() + 3;
  return text.substr(found, text.find("\r\n", found) - found);
}

inline bool Exists(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file) std::fclose(file);
  return file != nullptr;
}

// A program folder that a harness laid out: the program, its language.ini and a stand-in for
// 1C:Enterprise at oneC; database a folder for the section's PathToDB. run starts the program
// on config.ini, waits until it has ended by itself (CloseWhenDone) and returns its exit code,
// or -1 when it did not end in time.
struct Folder {
  const TempDir& dir;
  std::string oneC;
  std::string database;
  std::function<int()> run;
};

inline void RunCase(const Case& c, Folder& folder) {
  std::vector<File> served;
  for (const Run& run : c.runs)
    served.insert(served.end(), run.connections.begin(), run.connections.end());
  ScriptedFtpServer server(
      [served](FtpSession& session, int connection) {
        session.Login();
        session.Serve({{"/out/r.zip", served[static_cast<size_t>(connection)]}});
      },
      static_cast<int>(served.size()));

  const std::string toFile = folder.dir.File("r.zip");
  const std::string config = folder.dir.File("config.ini");
  WriteFileBytes(toFile, Previous());
  WriteFileBytes(
      config,
      "[General]\r\nLanguage=en\r\nPingHost=127.0.0.1\r\nCloseWhenDone=1\r\n"
      "LogFile=agent.log\r\nPathTo1Cexe=" +
          folder.oneC + "\r\n" + c.generalKeys +
          "[R]\r\nSectionName=R\r\nRemoteSystem=127.0.0.1:" + std::to_string(server.Port()) +
          "\r\nSystemUser=u\r\nSystemPassword=p\r\nFromFile=/out/r.zip\r\n"
          "ToFile=" +
          toFile + "\r\nPathToDB=" + folder.database + "\r\nPassive=" + (c.passive ? "1" : "0") +
          "\r\n" + c.sectionKeys);

  size_t logins = 0;
  for (size_t i = 0; i < c.runs.size(); ++i) {
    SCOPED_TRACE("run " + std::to_string(i + 1));
    const Run& run = c.runs[i];
    // Its exit status is not looked at: the runs with a broken transfer may report it.
    ASSERT_GE(folder.run(), 0) << ReadFileBytes(folder.dir.File("agent.log"));
    size_t loginsNow = 0;
    for (const std::string& command : server.Commands()) loginsNow += command.rfind("USER", 0) == 0;
    EXPECT_EQ(loginsNow - logins, run.connections.size());
    logins = loginsNow;
    EXPECT_TRUE(ReadFileBytes(toFile) == *run.after)
        << "ToFile holds " << ReadFileBytes(toFile).size() << " bytes, not the package expected";
    EXPECT_EQ(Exists(toFile + ".part"), run.partKept);
    EXPECT_EQ(Exists(toFile + ".part.info"), run.partKept);
    const bool downloaded = run.after != &Previous();
    EXPECT_EQ(Key(config, "R", "NeedLoad") == "1", downloaded);
    EXPECT_EQ(Key(config, "R", "LastDownLoaded") != "<missing>", downloaded);
  }
  EXPECT_EQ(server.Finish(), "");

  std::vector<std::string> rests;
  for (const std::string& command : server.Commands())
    if (command.rfind("REST", 0) == 0) rests.push_back(command);
  EXPECT_EQ(rests, c.rests);
  int64_t sent = 0;
  for (const auto& transfer : server.Transfers()) sent += transfer.sent;
  const auto size = static_cast<double>(c.runs.back().after->size());
  EXPECT_LE(static_cast<double>(sent), c.mostSent * size) << "sent " << sent;
  std::cout << c.name << ": " << sent << " bytes sent for a package of " << size << " ("
            << static_cast<double>(sent) / size << " times)\n";
  if (c.logged) {
    EXPECT_NE(ReadFileBytes(folder.dir.File("agent.log")).find(c.logged), std::string::npos)
        << ReadFileBytes(folder.dir.File("agent.log"));
  }
  if (c.rateLimitKiB > 0) {
    const auto transfers = server.Transfers();
    ASSERT_EQ(transfers.size(), 1u);
    const double kibPerSecond =
        static_cast<double>(transfers[0].sent) / 1024 / transfers[0].seconds;
    std::cout << c.name << ": " << kibPerSecond << " KiB/s over " << transfers[0].seconds
              << " s with MaxRate " << c.rateLimitKiB << "\n";
    EXPECT_LE(kibPerSecond, 1.2 * static_cast<double>(c.rateLimitKiB));
  }
}

}  // namespace line_faults
