/*
 * Pairs the partial file of a broken transfer with a small text record, so that a later attempt
 * can tell whether its bytes still count. KeepPartialDownload writes the record,
 * HeldPartialDownload compares it with what the server gives now, and TidyPartialDownload checks
 * the two files against each other alone. They share no state in memory, only these files.
 * Whatever fails a check ends in DropPartialDownload, which costs a full transfer, never a wrong
 * resume.
 */
#include "retrieval/partial_download.h"

#include <cmath>

#include "platform/files.h"

namespace {

constexpr char kHeading[] = "Exchange Agent partial download";
constexpr double kMsPerDay = 86400000.0;
// Longer numbers could overflow; no file is that large and no date that far out.
constexpr size_t kMostDigits = 18;

std::string NewRecordPath(const std::string& localPath) {
  return PartialRecordPath(localPath) + ".new";
}

// The date as the record keeps it: the server's time to the millisecond it gives.
int64_t DateMs(TDateTime date) { return std::llround(date * kMsPerDay); }

// Reads one line of name, blank and number, and moves at past it: "size 2048\n" read from 0 gives
// 2048 and leaves at on 10. After a false, at and value may have changed.
bool TakeNumber(const std::string& text, size_t& at, const std::string& name, int64_t& value) {
  const std::string lead = name + " ";
  if (text.compare(at, lead.size(), lead) != 0) return false;
  at += lead.size();
  const bool negative = at < text.size() && text[at] == '-';
  if (negative) ++at;
  const size_t first = at;
  value = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - first < kMostDigits)
    value = value * 10 + (text[at++] - '0');
  // A nineteenth digit stops the loop and is no line end, so a longer number is refused, not cut.
  if (at == first || at >= text.size() || text[at] != '\n') return false;
  ++at;
  if (negative) value = -value;
  return true;
}

bool PartialSize(const std::string& localPath, int64_t& size) {
  FileState state;
  if (!QueryFileState(PartialDownloadPath(localPath), state)) return false;
  size = static_cast<int64_t>(state.size);
  return true;
}

bool ReadRecord(const std::string& localPath, PartialRecord& record) {
  std::string text;
  FileState state;
  return ReadWholeFile(PartialRecordPath(localPath), text, state) == WholeFileRead::Read &&
         ParsePartialRecord(text, record);
}

}  // namespace

std::string FormatPartialRecord(const PartialRecord& record) {
  return std::string(kHeading) + "\ndate " + std::to_string(record.dateMs) + "\nsize " +
         std::to_string(record.size) + "\nheld " + std::to_string(record.held) + "\n";
}

bool ParsePartialRecord(const std::string& text, PartialRecord& record) {
  const std::string heading = std::string(kHeading) + "\n";
  if (text.compare(0, heading.size(), heading) != 0) return false;
  size_t at = heading.size();
  // Filled aside, so record keeps its old value when a later line fails.
  PartialRecord read;
  if (!TakeNumber(text, at, "date", read.dateMs) || !TakeNumber(text, at, "size", read.size) ||
      !TakeNumber(text, at, "held", read.held) || at != text.size())
    return false;
  // With size 1000, a held of 1000 passes, 0 and 1001 do not.
  if (read.held <= 0 || read.held > read.size) return false;
  record = read;
  return true;
}

int64_t HeldPartialDownload(const std::string& localPath, TDateTime date, int64_t size) {
  PartialRecord record;
  int64_t onDisk = 0;
  // More bytes on disk than recorded are accepted, but only the recorded count is returned: 5000
  // on disk with 4096 held gives 4096.
  if (date != 0 && size >= 0 && ReadRecord(localPath, record) && record.dateMs == DateMs(date) &&
      record.size == size && PartialSize(localPath, onDisk) && onDisk >= record.held)
    return record.held;
  DropPartialDownload(localPath);
  return 0;
}

bool KeepPartialDownload(const std::string& localPath, TDateTime date, int64_t size) {
  int64_t held = 0;
  if (date != 0 && size >= 0 && PartialSize(localPath, held) && held > 0 && held <= size) {
    // Written aside and put in place in one step: a record is whole or absent, never half.
    const std::string fresh = NewRecordPath(localPath);
    RemoveFile(fresh);
    if (WriteNewFile(fresh, FormatPartialRecord({DateMs(date), size, held}), {}) &&
        ReplaceFile(fresh, PartialRecordPath(localPath)))
      return true;
    RemoveFile(fresh);
  }
  DropPartialDownload(localPath);
  return false;
}

void DropPartialDownload(const std::string& localPath) {
  // The record first: a partial file without its record is never taken for anything.
  RemoveFile(PartialRecordPath(localPath));
  RemoveFile(PartialDownloadPath(localPath));
}

void TidyPartialDownload(const std::string& localPath) {
  // Nothing reads a record under this name, so it goes whatever it holds.
  RemoveFile(NewRecordPath(localPath));
  PartialRecord record;
  int64_t onDisk = 0;
  if (ReadRecord(localPath, record) && PartialSize(localPath, onDisk) && onDisk >= record.held)
    return;
  DropPartialDownload(localPath);
}
