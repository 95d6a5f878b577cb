#pragma once
// 1C's exchange log as one exchange run reads it: only what this run of 1C wrote counts, and
// its lines are shown in the program's own encoding.

#include <string>
#include <string_view>
#include <vector>

#include "platform/file_reads.h"

// The exchange log as it stood before 1C was started.
struct EarlierLog {
  enum class State { kNone, kRead, kUnreadable } state = State::kNone;
  std::string bytes;
  FileState stamp;
};

// Reads the log (if any) without hindering anyone who writes it. Nothing is changed in it.
EarlierLog TakeEarlierLog(const std::string& path);

// What this run of 1C wrote: what it added to the earlier log, or the whole log when that is
// another file, shorter than before, or rewritten. Nothing when the earlier log existed but
// could not be read, since what is new then cannot be told apart. False when the log cannot
// be read now (missing, or on Windows still open for writing).
bool ReadWhatThisRunWrote(const std::string& path, const EarlierLog& earlier, std::string& added);

// Lines end at CR LF, at a lone CR or at a lone LF; a last line without an end still counts.
std::vector<std::string> SplitLines(const std::string& text);

// Strict: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text);

// A log line as the window and the log file show it: UTF-8 as it is, anything else taken as
// the ANSI text of a 1C under Windows or a Windows layer.
std::string ShownLogLine(const std::string& line);
