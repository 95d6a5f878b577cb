#include "platform/profile_file.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <utility>

#include "platform/clock.h"
#include "platform/file_listing.h"
#include "platform/files.h"

// Format decisions where the profile functions leave room:
// - A line whose first non-blank character is "[" and that holds a "]" opens a section; its
//   name is the text up to the last "]", blanks around it removed. A "[" without "]" makes no
//   section line.
// - A line whose first non-blank character is ";" is a comment. Any other line with an "=" is an
//   entry; lines without one are kept but mean nothing. Lines before the first section belong
//   to no section.
// - Names are compared with ASCII letters folded; other bytes must match exactly, since the
//   8-bit code page of the file is not known here.
// - A section or key that occurs twice: the first occurrence wins, for reads and writes alike;
//   the later one stays in the file untouched. The section list names every section line, as
//   the profile functions do.
// - Lines end with LF or CR LF when read. A line that is replaced keeps its own line end; new
//   lines get the file's, that of its first line (CR LF in a file that has none yet), so a
//   file kept with LF line ends stays so.

namespace {

constexpr size_t kMaxValueLength = 2047;
constexpr size_t kSectionListBuffer = 16384;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x < 0x80) x = static_cast<unsigned char>(std::tolower(x));
    if (y < 0x80) y = static_cast<unsigned char>(std::tolower(y));
    if (x != y) return false;
  }
  return true;
}

enum class LineKind { Section, Entry, Other };

struct Line {
  size_t begin = 0;  // first byte
  size_t end = 0;    // end of the text, before CR LF / LF
  size_t next = 0;   // first byte of the next line
  LineKind kind = LineKind::Other;
  std::string name;  // the section name, or the entry's key
  std::string raw;   // the entry's text after the first "="
};

struct Profile {
  std::string bytes;
  std::vector<Line> lines;
};

void ParseLines(Profile& p) {
  size_t pos = 0;
  while (pos < p.bytes.size()) {
    Line line;
    line.begin = pos;
    const size_t lf = p.bytes.find('\n', pos);
    line.next = lf == std::string::npos ? p.bytes.size() : lf + 1;
    line.end = lf == std::string::npos ? p.bytes.size() : lf;
    if (line.end > line.begin && p.bytes[line.end - 1] == '\r') --line.end;
    pos = line.next;

    const std::string text = p.bytes.substr(line.begin, line.end - line.begin);
    size_t first = 0;
    while (first < text.size() && IsBlank(text[first])) ++first;
    const size_t close = text.rfind(']');
    if (first < text.size() && text[first] == '[' && close != std::string::npos && close > first) {
      line.kind = LineKind::Section;
      line.name = Trim(text.substr(first + 1, close - first - 1));
    } else if (first < text.size() && text[first] == ';') {
      line.kind = LineKind::Other;
    } else if (const size_t eq = text.find('='); eq != std::string::npos) {
      line.kind = LineKind::Entry;
      line.name = Trim(text.substr(0, eq));
      line.raw = text.substr(eq + 1);
    }
    p.lines.push_back(std::move(line));
  }
}

enum class LoadResult { Loaded, Missing, Unreadable };

LoadResult Load(const std::string& fileName, Profile& p) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in.is_open()) {
    return FileExists(fileName) || IsFolder(fileName) ? LoadResult::Unreadable
                                                      : LoadResult::Missing;
  }
  p.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) return LoadResult::Unreadable;
  ParseLines(p);
  return LoadResult::Loaded;
}

// Index of the first section line of that name, or -1.
long FindSection(const Profile& p, const std::string& section) {
  for (size_t i = 0; i < p.lines.size(); ++i) {
    if (p.lines[i].kind == LineKind::Section && SameName(p.lines[i].name, section)) {
      return static_cast<long>(i);
    }
  }
  return -1;
}

// Index of the first entry of that key within the section starting at sectionLine, or -1.
long FindKey(const Profile& p, long sectionLine, const std::string& key) {
  for (size_t i = static_cast<size_t>(sectionLine) + 1; i < p.lines.size(); ++i) {
    if (p.lines[i].kind == LineKind::Section) break;
    if (p.lines[i].kind == LineKind::Entry && SameName(p.lines[i].name, key)) {
      return static_cast<long>(i);
    }
  }
  return -1;
}

std::string ValueOf(const std::string& raw) {
  std::string v = Trim(raw);
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    v = v.substr(1, v.size() - 2);
  }
  if (v.size() > kMaxValueLength) v.resize(kMaxValueLength);
  return v;
}

bool ReadValue(const std::string& fileName, const std::string& section, const std::string& key,
               std::string& value) {
  Profile p;
  if (Load(fileName, p) != LoadResult::Loaded) return false;
  const long s = FindSection(p, section);
  if (s < 0) return false;
  const long k = FindKey(p, s, key);
  if (k < 0) return false;
  value = ValueOf(p.lines[static_cast<size_t>(k)].raw);
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Leading blanks, an optional sign, then decimal digits, or hexadecimal digits after "$", "x"
// or "0x"; the whole text must be the number and the number must fit 32 bits with its sign.
bool ParseInt32(const std::string& text, int32_t& out) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= text.size()) return false;
  const int64_t limit = negative ? 2147483648LL : 2147483647LL;
  int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const int d = HexDigit(text[i]);
    if (d < 0 || d >= base) return false;
    magnitude = magnitude * base + d;
    if (magnitude > limit) return false;
  }
  out = static_cast<int32_t>(negative ? -magnitude : magnitude);
  return true;
}

int CurrentYear() { return DecodeDateTime(NowLocal()).year; }

bool Ended(const Profile& p, const Line& line) {
  return line.next > line.begin && p.bytes[line.next - 1] == '\n';
}

std::string LineEndOf(const Profile& p) {
  for (const Line& line : p.lines) {
    if (Ended(p, line)) return p.bytes.substr(line.end, line.next - line.end);
  }
  return "\r\n";
}

// Gives the file's last line a line end when it has none (or only a bare CR).
void EndLastLine(Profile& p, const std::string& eol) {
  if (p.lines.empty() || Ended(p, p.lines.back())) return;
  const Line& last = p.lines.back();
  p.bytes.replace(last.end, last.next - last.end, eol);
}

// The folder part of path (with its separator, empty when there is none) and the name.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return {std::string(), path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// A write's temporary copy is "~", the file's name, ".", eight lowercase hex digits, ".tmp",
// beside the file: specific enough that what an interrupted write left can be recognised and
// removed without touching anyone else's files.
constexpr char kTempPrefix[] = "~";
constexpr char kTempSuffix[] = ".tmp";
constexpr size_t kTempDigits = 8;

std::string TempNameFor(const std::string& name, unsigned random) {
  char digits[kTempDigits + 1];
  std::snprintf(digits, sizeof digits, "%08x", random);
  return kTempPrefix + name + "." + digits + kTempSuffix;
}

bool IsTempNameFor(const std::string& name, const std::string& candidate) {
  const std::string head = kTempPrefix + name + ".";
  const std::string tail = kTempSuffix;
  if (candidate.size() != head.size() + kTempDigits + tail.size()) return false;
  if (candidate.compare(0, head.size(), head) != 0) return false;
  if (candidate.compare(head.size() + kTempDigits, tail.size(), tail) != 0) return false;
  for (size_t i = head.size(); i < head.size() + kTempDigits; ++i) {
    const char c = candidate[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

TIniFile::TIniFile(std::string fileName, RegionalForms forms)
    : fileName_(std::move(fileName)), forms_(std::move(forms)) {}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue) const {
  std::string value;
  return ReadValue(fileName_, section, key, value) ? value : defaultValue;
}

int32_t TIniFile::ReadInteger(const std::string& section, const std::string& key,
                              int32_t defaultValue) const {
  std::string text;
  int32_t value = 0;
  if (ReadValue(fileName_, section, key, text) && ParseInt32(text, value)) return value;
  return defaultValue;
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key,
                        bool defaultValue) const {
  return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

TDateTime TIniFile::ReadDateTime(const std::string& section, const std::string& key,
                                 TDateTime defaultValue) const {
  std::string text;
  TDateTime value = 0;
  if (ReadValue(fileName_, section, key, text) &&
      TextToDateTime(text, forms_, CurrentYear(), value)) {
    return value;
  }
  return defaultValue;
}

std::vector<std::string> TIniFile::ReadSections() const {
  Profile p;
  std::vector<std::string> names;
  if (Load(fileName_, p) != LoadResult::Loaded) return names;
  for (const Line& line : p.lines) {
    if (line.kind == LineKind::Section && !line.name.empty()) names.push_back(line.name);
  }
  // The list as the profile functions hand it over: each name and a NUL, one more NUL at the
  // end, in a buffer of 16,384 bytes. When it does not fit, the buffer holds its first 16,382
  // bytes and the two NULs, so the last name that reached into the cut is shortened.
  size_t needed = 1;
  for (const std::string& n : names) needed += n.size() + 1;
  if (needed <= kSectionListBuffer) return names;
  std::vector<std::string> kept;
  size_t room = kSectionListBuffer - 2;
  for (const std::string& n : names) {
    if (n.size() + 1 <= room) {
      kept.push_back(n);
      room -= n.size() + 1;
      continue;
    }
    if (room > 0) kept.push_back(n.substr(0, room));
    break;
  }
  return kept;
}

void TIniFile::WriteString(const std::string& section, const std::string& key,
                           const std::string& value) {
  const std::string fullPath = FullPathName(fileName_);
  const std::runtime_error refused("Unable to write to " + fullPath);

  // A config.ini that is a link stays one: the file it leads to is read and replaced.
  std::string target;
  if (!ResolveLinks(fileName_, target)) throw refused;
  Profile p;
  if (IsFolder(target) || Load(target, p) == LoadResult::Unreadable || !CanWriteFile(target)) {
    throw refused;
  }

  std::string& b = p.bytes;
  const std::string eol = LineEndOf(p);
  const std::string entry = key + "=" + value + eol;
  const long s = FindSection(p, section);
  if (s < 0) {
    EndLastLine(p, eol);
    b += "[" + section + "]" + eol + entry;
  } else if (const long k = FindKey(p, s, key); k >= 0) {
    const Line& line = p.lines[static_cast<size_t>(k)];
    // The value is there already: the file, its time and its identity stay as they are.
    if (ValueOf(line.raw) == value) return;
    const std::string ownEnd = Ended(p, line) ? b.substr(line.end, line.next - line.end) : eol;
    b.replace(line.begin, line.next - line.begin, line.name + "=" + value + ownEnd);
  } else {
    // After the section's last entry, so blank lines and comments that lead into the next
    // section stay where they are.
    size_t after = static_cast<size_t>(s);
    for (size_t i = after + 1; i < p.lines.size() && p.lines[i].kind != LineKind::Section; ++i) {
      if (p.lines[i].kind == LineKind::Entry) after = i;
    }
    if (after + 1 == p.lines.size()) {
      EndLastLine(p, eol);
      b += entry;
    } else {
      b.insert(p.lines[after].next, entry);
    }
  }

  // The new file is written beside the old one and put in its place in one step, so the old
  // file is intact until the new one is complete.
  const auto [folder, name] = SplitPath(target);
  std::random_device rd;
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::string temp = folder + TempNameFor(name, static_cast<unsigned>(rd()));
    if (!WriteNewFile(temp, b, target)) {
      if (FileExists(temp)) continue;  // a name clash, try another
      throw refused;
    }
    if (!ReplaceFile(temp, target)) {
      RemoveFile(temp);
      throw refused;
    }
    return;
  }
  throw refused;
}

void TIniFile::RemoveLeftoverTempFiles() const {
  std::string target;
  if (!ResolveLinks(fileName_, target)) return;
  const auto [folder, name] = SplitPath(target);
  std::vector<std::string> leftovers;
  ListFolder(folder.empty() ? "." : folder,
             [&, &folder = folder, &name = name](const FolderEntry& e) {
               if (!e.isFolder && IsTempNameFor(name, e.name)) leftovers.push_back(folder + e.name);
             });
  for (const std::string& path : leftovers) RemoveFile(path);
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, int32_t value) {
  WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

void TIniFile::WriteDateTime(const std::string& section, const std::string& key, TDateTime value) {
  WriteString(section, key, DateTimeToText(value, forms_));
}
