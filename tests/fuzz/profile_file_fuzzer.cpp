// The profile-file reader and writer on arbitrary file contents: every read copes, and a write
// reads back as written while every other line of the file stays as it was.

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

// The file's lines, each without its LF; a CR before the LF stays part of the line.
std::vector<std::string> Lines(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t lf = bytes.find('\n', pos);
    if (lf == std::string::npos) lf = bytes.size();
    lines.push_back(bytes.substr(pos, lf - pos));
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
  // one or two (a new section and its entry) added in one place.
  // New lines end like the file's first line that has an end (CR LF in a file without one);
  // a last line without an end (or with a bare CR) may be given the file's.
  const std::vector<std::string> oldLines = Lines(before), newLines = Lines(after);
  const size_t firstLf = before.find('\n');
  const bool crlf = firstLf == std::string::npos || (firstLf > 0 && before[firstLf - 1] == '\r');
  const bool openEnd = !before.empty() && before.back() != '\n';
  // (A text that itself ends in CR cannot keep that CR before an LF, which reads as CR LF.)
  auto withoutCr = [](std::string line) {
    while (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  };
  auto same = [&](size_t o, size_t n) {
    if (oldLines[o] == newLines[n]) return true;
    return openEnd && o + 1 == oldLines.size() && withoutCr(oldLines[o]) == withoutCr(newLines[n]);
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
  // The line it writes is the entry: an added one with the file's line end, a replaced one
  // with the end it had.
  if (newMiddle > 0) {
    const std::string& entry = newLines[head + newMiddle - 1];
    const size_t eq = entry.find('=');
    FUZZ_CHECK(eq != std::string::npos);
    FUZZ_CHECK(SameAsciiFolded(entry.substr(0, eq), key));
    const std::string rest = entry.substr(eq + 1);
    FUZZ_CHECK(rest == value || rest == value + "\r");
    const bool replacedEnded = oldMiddle == 1 && !(openEnd && head + 1 == oldLines.size());
    const bool endsInCr = replacedEnded ? oldLines[head].back() == '\r' : crlf;
    FUZZ_CHECK(rest == value + (endsInCr ? "\r" : ""));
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
