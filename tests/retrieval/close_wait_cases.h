#pragma once
// The waits of a run that a close request must end, for the tests that run the real program
// (offscreen on Linux, under Wine on Windows) and close it in each: one row per wait. Every run
// has the same two sections after [General]:
//   [R] on the first scripted server, the row's wait; its old package r.zip is on the disk
//   [S] on the second scripted server, which offers a new s.zip, loaded into a database of its
//       own by the stand-in 1C
// so that a run that went on after the close would log in to S or start 1C for S.

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/retrieval/scripted_ftp_server.h"

struct CloseWaitCase {
  const char* name;
  // Keys of [R] beyond its server and files (TLS).
  std::string rKeys;
  // Plays R's server up to the wait and calls reached() there, then holds the wait until the
  // client goes. In the row whose wait is 1C's run it serves a new r.zip, and the wait is
  // reached when 1C has started.
  std::function<void(FtpSession& session, const std::function<void()>& reached)> script;
  // 1C runs (and is left running) in this row: R and S are downloaded, R's load waits.
  bool oneCRuns = false;
};

// Names the row in a test's output instead of its bytes.
inline void PrintTo(const CloseWaitCase& c, std::ostream* out) { *out << c.name; }

// Every row, in the order of a run's waits.
const std::vector<CloseWaitCase>& CloseWaitCases();

// The bytes of R's package as the earlier run left it; it must be the same after a close that
// came before the download was complete.
std::string OldPackage();
// The package each server offers as new.
std::string NewPackage();
// The value of key in section of a profile file's text; "<missing>" when there is none.
std::string IniValue(const std::string& text, const std::string& section, const std::string& key);
// The configuration of one run. folder ends without a separator; sep is the system's; oneC is
// the stand-in's path; db and db2 are the database folders of R and S (each ending in sep).
std::string CloseWaitConfig(const CloseWaitCase& c, const std::string& folder, char sep,
                            const std::string& oneC, const std::string& db, const std::string& db2,
                            int rPort, int sPort);
// S's server: logs in whoever comes and offers a new s.zip.
void ServeS(FtpSession& session);
