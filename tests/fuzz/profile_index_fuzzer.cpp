// The profile index against a plain scan of the lines: every section and key lookup through
// the hash tables finds what reading the file from the top finds (the first section line of
// that name, the first entry of that key up to the next section line), with the same value,
// line and place for a new entry; and the section list is the section lines in order.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/portable/profile_file_index.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

// One line of the file as read from the top.
struct ScannedLine {
  uint32_t begin = 0, end = 0,
           next = 0;  // first byte, end of the text (before CR LF or LF), next line
  bool section = false;
  std::string_view name;  // of a section line
  bool entry = false;
  std::string_view key, rawValue;  // of an entry: around its first "=", blanks trimmed
};

std::vector<ScannedLine> Scan(const std::string& bytes) {
  std::vector<ScannedLine> lines;
  const std::string_view all(bytes);
  bool inSection = false;
  for (size_t pos = 0; pos < bytes.size();) {
    const size_t lf = bytes.find('\n', pos);
    const size_t next = lf == std::string::npos ? bytes.size() : lf + 1;
    size_t end = lf == std::string::npos ? bytes.size() : lf;
    if (end > pos && bytes[end - 1] == '\r') --end;
    ScannedLine line;
    line.begin = static_cast<uint32_t>(pos);
    line.end = static_cast<uint32_t>(end);
    line.next = static_cast<uint32_t>(next);
    const std::string_view text = Trim(all.substr(pos, end - pos));
    const size_t close = text.rfind(']');
    if (!text.empty() && text.front() == '[' && close != std::string_view::npos && close > 0) {
      line.section = true;
      line.name = Trim(text.substr(1, close - 1));
      inSection = true;
    } else if (inSection && !text.empty() && text.front() != ';' &&
               text.find('=') != std::string_view::npos) {
      const std::string_view raw = all.substr(pos, end - pos);
      const size_t eq = raw.find('=');
      line.entry = true;
      line.key = Trim(raw.substr(0, eq));
      line.rawValue = Trim(raw.substr(eq + 1));
    }
    lines.push_back(line);
    pos = next;
  }
  return lines;
}

std::string ValueOf(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  return std::string(v.substr(0, 2047));
}

// The first section line of that name, or the number of lines.
size_t ScanSection(const std::vector<ScannedLine>& lines, std::string_view name) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].section && SameName(lines[i].name, name)) return i;
  return lines.size();
}

void CheckLookup(const ProfileIndex& index, const std::vector<ScannedLine>& lines,
                 std::string_view section, std::string_view key) {
  const size_t s = ScanSection(lines, section);
  const uint32_t found = index.FindSection(section);
  FUZZ_CHECK((found == ProfileIndex::kNone) == (s == lines.size()));
  if (s == lines.size()) return;

  size_t k = lines.size(), lastEntry = s;
  for (size_t i = s + 1; i < lines.size() && !lines[i].section; ++i) {
    if (!lines[i].entry) continue;
    lastEntry = i;
    if (k == lines.size() && SameName(lines[i].key, key)) k = i;
  }
  // A new entry of the section goes after its last entry, or after its section line.
  FUZZ_CHECK(index.EndOfEntries(found) == lines[lastEntry].next);

  const uint32_t entry = index.FindKey(found, key);
  FUZZ_CHECK((entry == ProfileIndex::kNone) == (k == lines.size()));
  if (k == lines.size()) return;
  FUZZ_CHECK(index.Key(entry) == lines[k].key);
  FUZZ_CHECK(index.Value(entry) == ValueOf(lines[k].rawValue));
  const ProfileIndex::Line line = index.EntryLine(entry);
  FUZZ_CHECK(line.begin == lines[k].begin && line.end == lines[k].end &&
             line.next == lines[k].next);
}

// A name like the given one: the same, in another case, cut short or grown by a byte.
std::string Variant(std::string_view name, uint8_t how) {
  std::string v(name);
  switch (how % 4) {
    case 0:
      break;
    case 1:
      for (char& c : v)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      break;
    case 2:
      if (!v.empty()) v.pop_back();
      break;
    default:
      v += static_cast<char>(how);
      break;
  }
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string section = in.ConsumeRandomLengthString(16);
  const std::string key = in.ConsumeRandomLengthString(16);
  const uint8_t how = in.ConsumeIntegral<uint8_t>();
  const ProfileIndex index(in.ConsumeRemainingBytesAsString());
  const std::vector<ScannedLine> lines = Scan(index.Bytes());

  std::vector<std::string> names;
  for (const ScannedLine& line : lines)
    if (line.section && !line.name.empty()) names.emplace_back(line.name);
  FUZZ_CHECK(index.SectionNames() == names);

  CheckLookup(index, lines, section, key);
  // Every name the file holds, as spelled and in a variant: each section name, and each key
  // under the section line it is in and under the input's section.
  std::string_view current;
  for (const ScannedLine& line : lines) {
    if (line.section) {
      current = line.name;
      CheckLookup(index, lines, line.name, key);
      CheckLookup(index, lines, Variant(line.name, how), key);
    } else if (line.entry) {
      CheckLookup(index, lines, current, line.key);
      CheckLookup(index, lines, current, Variant(line.key, static_cast<uint8_t>(how >> 2)));
      CheckLookup(index, lines, section, line.key);
    }
  }
  return 0;
}
