// The profile-file reader and writer on arbitrary file contents: every read copes, and a write
// reads back as written while every other line of the file reads as it did and keeps its end.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/profile_file.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A line as the reader sees it: its text, and the end it has in the file (LF or CR LF; on a
// last line without LF, a bare CR or nothing), which the reader takes off.
struct Line {
  std::string text, end;
  bool operator==(const Line&) const = default;
};

std::vector<Line> Lines(const std::string& bytes) {
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t lf = bytes.find('\n', pos);
    const bool ended = lf != std::string::npos;
    if (!ended) lf = bytes.size();
    Line line{bytes.substr(pos, lf - pos), ended ? "\n" : ""};
    if (!line.text.empty() && line.text.back() == '\r') {
      line.text.pop_back();
      line.end = "\r" + line.end;
    }
    lines.push_back(line);
    pos = lf + 1;
  }
  return lines;
}

bool SameAsciiFolded(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A name or value the program could write: one line, no blanks at either end (the reader trims
// them), so that what is written is what reads back.
std::string OneLine(FuzzedDataProvider& in, size_t maxLength) {
  std::string text = in.ConsumeRandomLengthString(maxLength);
  std::string out;
  for (char c : text) {
    if (c != '\r' && c != '\n') out += c;
  }
  while (!out.empty() && IsBlank(out.front())) out.erase(out.begin());
  while (!out.empty() && IsBlank(out.back())) out.pop_back();
  return out;
}

const RegionalForms kForms;  // dd.MM.yyyy H:mm:ss

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::string section = OneLine(in, 24);
  std::string key = OneLine(in, 24);
  // A key holding "=" would be cut at it; one starting with ";" or "[" would make a comment or a
  // section line: the program writes none of these.
  for (char& c : key) {
    if (c == '=') c = '_';
  }
  if (!key.empty() && (key.front() == ';' || key.front() == '[')) key.front() = 'k';
  std::string value = OneLine(in, 64);
  // One pair of enclosing quotes is taken off when read.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value.back() = 'q';
  }
  const std::string otherSection = in.ConsumeRandomLengthString(16);
  const std::string otherKey = in.ConsumeRandomLengthString(16);
  const std::string before = in.ConsumeRemainingBytesAsString();

  const std::string path = fuzz::WriteScratchFile("config.ini", before);
  TIniFile ini(path, kForms);

  // Reads of any value in any form cope: a default or a value, nothing else.
  const std::string otherBefore = ini.ReadString(otherSection, otherKey, "\x01missing");
  ini.ReadInteger(otherSection, otherKey, 7);
  ini.ReadBool(otherSection, otherKey, true);
  ini.ReadDateTime(otherSection, otherKey, 0);
  FUZZ_CHECK(ini.ReadString(section, key, "").size() <= 2047);
  const std::vector<std::string> sectionsBefore = ini.ReadSections();

  ini.WriteString(section, key, value);
  const std::string after = ReadAll(path);

  FUZZ_CHECK(ini.ReadString(section, key, "\x01missing") == value);
  if (!SameAsciiFolded(section, otherSection) || !SameAsciiFolded(key, otherKey)) {
    FUZZ_CHECK(ini.ReadString(otherSection, otherKey, "\x01missing") == otherBefore);
  }

  // Every other line is kept: the old lines are the new ones with one line replaced, or with
  // one or two (a new section and its entry) added in one place. Every kept line reads as it
  // did and keeps its end; only a last line without LF gets one: the file's, the end of its
  // first line that has one (CR LF in a file without one), or CR LF where the text itself ends
  // in CR, which before a lone LF would read as part of the line end.
  const std::vector<Line> oldLines = Lines(before), newLines = Lines(after);
  const size_t firstLf = before.find('\n');
  const bool crlf = firstLf == std::string::npos || (firstLf > 0 && before[firstLf - 1] == '\r');
  const std::string eol = crlf ? "\r\n" : "\n";
  auto same = [&](size_t o, size_t n) {
    const Line& was = oldLines[o];
    const Line& now = newLines[n];
    if (was.text != now.text) return false;
    if (now.end == was.end) return true;
    if (o + 1 != oldLines.size() || was.end == "\n" || was.end == "\r\n") return false;
    return now.end == (!was.text.empty() && was.text.back() == '\r' ? "\r\n" : eol);
  };
  size_t head = 0;
  while (head < oldLines.size() && head < newLines.size() && same(head, head)) ++head;
  size_t tail = 0;
  while (tail < oldLines.size() - head && tail < newLines.size() - head &&
         same(oldLines.size() - 1 - tail, newLines.size() - 1 - tail))
    ++tail;
  const size_t oldMiddle = oldLines.size() - head - tail;
  const size_t newMiddle = newLines.size() - head - tail;
  FUZZ_CHECK(oldMiddle <= 1);
  FUZZ_CHECK(newMiddle <= 2);
  FUZZ_CHECK(oldMiddle == 0 || newMiddle == 1);
  // The line it writes is the entry, the value exactly as given: an added one with the file's
  // line end, a replaced one with the end it had (the file's where it had none).
  if (newMiddle > 0) {
    const Line& entry = newLines[head + newMiddle - 1];
    const size_t eq = entry.text.find('=');
    FUZZ_CHECK(eq != std::string::npos);
    FUZZ_CHECK(SameAsciiFolded(entry.text.substr(0, eq), key));
    FUZZ_CHECK(entry.text.substr(eq + 1) == value);
    const bool replacedEnded =
        oldMiddle == 1 && (oldLines[head].end == "\n" || oldLines[head].end == "\r\n");
    FUZZ_CHECK(entry.end == (replacedEnded ? oldLines[head].end : eol));
  }

  // The section list gains at most the new section, at its end.
  const std::vector<std::string> sectionsAfter = ini.ReadSections();
  size_t listed = 1;
  for (const std::string& name : sectionsAfter) listed += name.size() + 1;
  if (listed < 16000) {
    bool known = false;
    for (const std::string& name : sectionsBefore) known = known || SameAsciiFolded(name, section);
    std::vector<std::string> expected = sectionsBefore;
    if (!known && !section.empty() && oldMiddle == 0 && newMiddle == 2) expected.push_back(section);
    FUZZ_CHECK(sectionsAfter == expected);
  }
  return 0;
}
