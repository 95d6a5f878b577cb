#pragma once
// The run report: one line of JSON per run (JSON Lines), for a program at the head office to
// read. What a run did is gathered in a RunRecord while it runs and written once at its end.

#include <cstdint>
#include <string>
#include <vector>

// One section as the run left it. Texts are the program's own (UTF-8 on Linux, the ANSI code
// page on Windows); the writer makes them UTF-8.
struct SectionRunRecord {
  std::string key;          // the section's name in the configuration
  std::string sectionName;  // its SectionName
  std::string serverDate;   // the date-time text of the server's file, empty when not asked
  int64_t size = -1;        // the server's size of the file; -1: unknown or not asked
  int64_t received = 0;     // bytes received in this run
  // "new", "unchanged", "failed", or "not reached" (the run ended before the section).
  std::string download = "not reached";
  std::string downloadReason;       // for "failed"
  std::string load = "not needed";  // "loaded", "failed" or "not needed"
  std::string loadReason;           // for "failed"
  bool needLoadAfter = false;       // the section's NeedLoad at the end
};

struct RunRecord {
  std::string version;
  std::string computer;
  std::string start;  // UTC, ISO 8601
  std::string end;
  int exitStatus = 0;
  std::vector<SectionRunRecord> sections;
};

// The current UTC time as ISO 8601 with seconds ("2026-12-25T05:32:25Z").
std::string UtcIsoNow();

// text as a JSON string literal, quotes included: valid UTF-8 whatever the input (see
// ProgramTextToUtf8; what is still invalid becomes U+FFFD), control characters escaped.
std::string JsonString(const std::string& text);

// The record as one line of JSON, without a line end.
std::string RunRecordJson(const RunRecord& record);

// Appends line (and a line end) to the report file at path, dropping its oldest lines while the
// file would exceed maxBytes; the newest line is always kept. The whole file is written anew
// beside it and put in its place in one step, so a reader never sees half a line and a crash
// leaves the old file or the new. False when it could not be written.
bool AppendRunReport(const std::string& path, const std::string& line, int64_t maxBytes);
