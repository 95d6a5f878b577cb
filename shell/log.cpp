#include <cstdio>
#include <fstream>

#include "platform/clock.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "shell/main_window.h"

namespace {

std::string IsoLocalNow() {
  DateTimeParts p = DecodeDateTime(NowLocal());
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour,
                p.minute, p.second);
  return text;
}

// The entry as file lines: one dated line for each line of a multi-line entry (a server's
// reply of several lines), none for the empty lines between or after them, so that every line
// of the file starts with its date. An entry with no text at all still gets its dated line.
std::string DatedLines(const std::string& text) {
  const std::string date = IsoLocalNow();
  std::string lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines += date + ' ' + text.substr(start, end - start) + "\r\n";
    start = end + 1;
  }
  if (lines.empty()) lines = date + " \r\n";
  return lines;
}

// A file past its limit becomes name + ".1" (an older one of that name goes) and the line goes
// to a new file, so that a program started daily for years neither fills the disk nor loses
// the last days. A rename that fails costs nothing but the bound: the line is still written.
void KeepInBounds(const std::string& logFile, int32_t maxKiB) {
  if (maxKiB <= 0) return;
  FileState state;
  if (!QueryFileState(logFile, state)) return;
  if (state.size < static_cast<uint64_t>(maxKiB) * 1024) return;
  ReplaceFile(logFile, logFile + ".1");
}

}  // namespace

void TfMain::AddLog(const std::string& text) {
  // A server may repeat the password in its reply, 1C in its log: neither reaches the window
  // or the file.
  const std::string shown = MaskSecrets(text, CurrentSecrets());
  log.AddItem(shown);
  // One line per entry, not to the end: a user who scrolled up to read keeps his place.
  log.ScrollLineDown();

  if (!ConfigIni) return;
  const std::string logFile = General().LogFile();
  if (logFile.empty()) return;
  // Opened for each line and closed again: every line is on disk at once, and a log rotated or
  // removed while the program runs is simply started anew. A file that cannot be written costs
  // only the copy; the visible log and the cycle go on.
  KeepInBounds(logFile, General().LogFileMaxKiB());
  std::ofstream out(logFile, std::ios::binary | std::ios::app);
  if (!out) return;
  out << DatedLines(shown);
}

void TfMain::logMouseMove() {
  log.SetHintToWholeLog();
  log.SetShowHint(true);
}
