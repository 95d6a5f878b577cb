/*
 * Turns a finished run into one line of JSON and adds it to a report file of limited size.
 * RunRecordJson builds the objects with Field and passes each text through JsonString, which
 * escapes line breaks. AppendRunReport depends on that, because it takes each newline in the file
 * for the end of a record when it drops old ones.
 */
#include "shell/run_report.h"

#include <chrono>
#include <cstdint>
#include <cstdio>

#include "platform/code_page.h"
#include "platform/files.h"

namespace {

// The length of the valid UTF-8 sequence at text[at], 0 when there is none.
size_t Utf8SequenceAt(const std::string& text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t b = byte(at);
  size_t more = 0;
  uint32_t code = 0;
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) {
    more = 1;
    code = b & 0x1Fu;
  } else if (b >= 0xE0 && b <= 0xEF) {
    more = 2;
    code = b & 0x0Fu;
  } else if (b >= 0xF0 && b <= 0xF4) {
    more = 3;
    code = b & 0x07u;
  } else {
    return 0;
  }
  // The last byte of the sequence is at + more, so a two-byte lead at the very end of the text
  // fails here, before anything past the end is read.
  if (at + more >= text.size()) return 0;
  for (size_t k = 1; k <= more; ++k) {
    if ((byte(at + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(at + k) & 0x3Fu);
  }
  // Catches what the lead byte lets through: overlong forms, surrogates and codes past U+10FFFF.
  // E0 80 80 gives 0, below 0x800, and ED A0 80 gives 0xD800. Overlong two-byte forms are already
  // out, as C0 and C1 are not accepted as leads.
  if ((more == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
      (more == 3 && (code < 0x10000 || code > 0x10FFFF)))
    return 0;
  return more + 1;
}

// jsonValue must be finished JSON, and out must already hold the opening brace. The last character
// decides on the comma: after "{" there is none, and no finished value ends in an open brace,
// since a text ends in its closing quote.
void Field(std::string& out, const char* name, const std::string& jsonValue) {
  if (out.back() != '{') out += ',';
  out += '"';
  out += name;
  out += "\":";
  out += jsonValue;
}

std::string Text(const std::string& value) { return JsonString(value); }
std::string Number(int64_t value) { return std::to_string(value); }
std::string Bool(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string UtcIsoNow() {
  using namespace std::chrono;
  // system_clock counts in UTC, so no time zone enters. Flooring to the day leaves the time of day
  // as the remainder.
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date(day);
  const hh_mm_ss<seconds> time(now - day);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

std::string JsonString(const std::string& text) {
  const std::string utf8 = ProgramTextToUtf8(text);
  std::string out = "\"";
  out.reserve(utf8.size() + 2);
  for (size_t i = 0; i < utf8.size();) {
    const size_t length = Utf8SequenceAt(utf8, i);
    if (length == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD for a byte that starts no valid sequence
      // Only one byte is skipped, so a good character right after a bad byte survives: C3 41
      // becomes U+FFFD and then "A".
      ++i;
      continue;
    }
    const char c = utf8[i];
    if (length > 1) {
      out.append(utf8, i, length);
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;
    }
    i += length;
  }
  out += '"';
  return out;
}

std::string RunRecordJson(const RunRecord& record) {
  std::string out = "{";
  Field(out, "version", Text(record.version));
  Field(out, "computer", Text(record.computer));
  Field(out, "start", Text(record.start));
  Field(out, "end", Text(record.end));
  Field(out, "exitStatus", Number(record.exitStatus));
  std::string sections = "[";
  for (const SectionRunRecord& s : record.sections) {
    if (sections.size() > 1) sections += ',';
    std::string one = "{";
    Field(one, "key", Text(s.key));
    Field(one, "sectionName", Text(s.sectionName));
    Field(one, "serverDate", Text(s.serverDate));
    Field(one, "size", Number(s.size));
    Field(one, "received", Number(s.received));
    Field(one, "download", Text(s.download));
    // The two reason keys are left out when empty, so a reader of the report must not count on
    // them.
    if (!s.downloadReason.empty()) Field(one, "downloadReason", Text(s.downloadReason));
    Field(one, "load", Text(s.load));
    if (!s.loadReason.empty()) Field(one, "loadReason", Text(s.loadReason));
    Field(one, "needLoadAfter", Bool(s.needLoadAfter));
    sections += one + "}";
  }
  Field(out, "sections", sections + "]");
  return out + "}";
}

bool AppendRunReport(const std::string& path, const std::string& line, int64_t maxBytes) {
  std::string bytes;
  FileState state;
  const WholeFileRead read = ReadWholeFile(path, bytes, state);
  // Stops before anything is written: going on as if the file were empty would replace its old
  // records with this one line.
  if (read == WholeFileRead::Unreadable) return false;
  if (read == WholeFileRead::Missing) bytes.clear();
  if (!bytes.empty() && bytes.back() != '\n') bytes += '\n';  // a line cut off by hand
  bytes += line + "\n";
  // Whole lines go, the oldest first, until the file fits; the newest stays whatever its size.
  size_t drop = 0;
  // With maxBytes 1024 and three lines of 400 bytes, 1200 is too much, so drop moves to 400 and
  // the remaining 800 fit. The loop also ends when the newline found is the last byte, because
  // only the newest line is left then.
  while (static_cast<int64_t>(bytes.size() - drop) > maxBytes) {
    const size_t end = bytes.find('\n', drop);
    if (end == std::string::npos || end + 1 >= bytes.size()) break;
    drop = end + 1;
  }
  const std::string newFile = path + ".tmp";
  const std::string& likePath = path;  // the new file takes the old one's owner and mode
  RemoveFile(newFile);                 // left by a run that was killed while it wrote
  if (!WriteNewFile(newFile, bytes.substr(drop), likePath)) return false;
  if (ReplaceFile(newFile, path)) return true;
  RemoveFile(newFile);
  return false;
}
