#pragma once
// The waits of a run that a close request must end, for the tests that run the real program
// (offscreen on Linux, under Wine on Windows) and close it in each: one row per wait. Every run
// has the same three sections after [General]:
//   [R] on the first scripted server, the row's wait; its old package r.zip is on the disk
//   [S] on the second scripted server, which logs anybody in and offers nothing
//   [Q] a package that waits from an earlier run (NeedLoad=1), loaded by the stand-in 1C
// so that a run that went on after the close would log in to S or start 1C for Q.

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/retrieval/scripted_ftp_server.h"

struct CloseWaitCase {
  const char* name;
  // Keys of [R] beyond its server and files (TLS, a package waiting from before).
  std::string rKeys;
  // Plays R's server up to the wait and calls reached() there, then holds the wait until the
  // client goes. Null for the row whose wait is 1C's run: that is reached when 1C has started.
  std::function<void(FtpSession& session, const std::function<void()>& reached)> script;
  // 1C runs (and is left running) in this row: [R] is loaded, its stand-in waits.
  bool oneCRuns = false;
};

// Names the row in a test's output instead of its bytes.
inline void PrintTo(const CloseWaitCase& c, std::ostream* out) { *out << c.name; }

// Every row, in the order of a run's waits.
const std::vector<CloseWaitCase>& CloseWaitCases();

// The bytes of R's package as the earlier run left it; it must be the same after the close.
std::string OldPackage();
// The configuration of one run. folder ends without a separator; sep is the system's; oneC is
// the stand-in's path; db and db2 are the database folders of R and Q (each ending in sep).
std::string CloseWaitConfig(const CloseWaitCase& c, const std::string& folder, char sep,
                            const std::string& oneC, const std::string& db, const std::string& db2,
                            int rPort, int sPort);
// S's server: logs in whoever comes and offers nothing (MDTM refused).
void ServeNothing(FtpSession& session);
