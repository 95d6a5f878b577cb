#include "platform/profile_file.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <utility>

#include "platform/clock.h"
#include "platform/file_listing.h"
#include "platform/portable/profile_file_index.h"

// How the lines are read is told in profile_file_index.cpp. Writes: a line that is replaced
// keeps its own line end; new lines get the file's, that of its first line (CR LF in a file
// that has none yet), so a file kept with LF line ends stays so.
//
// Reads are served from the file as parsed last while its stamp (identity, size, write and
// change times) stays the same. A change that keeps the size and falls in the same tick of
// the file system's clock as the one before it leaves the stamp as it was, though. So the
// parsed file is trusted only once it was read more than a tick after the file's last change:
// any later change then gets a later time. Until then every read reads the file again (and
// parses it again only when its bytes differ). A tick is taken to be 2 s when the file's times
// have no fraction of a second (FAT keeps 2 s, some file systems whole seconds), else 100 ms,
// far more than the clock ticks of Linux (at most 10 ms) and Windows (15.6 ms). A file system
// whose clock runs more than that behind this machine's (a network share) narrows the guard.

namespace {

constexpr size_t kSectionListBuffer = 16384;
// A file read again within a tick of its last change is compared with what was parsed, to be
// spared parsing it again, only when it is smaller than this.
constexpr size_t kCompareBelowBytes = 1 << 20;

constexpr int64_t kSecond = 1000000000;
constexpr int64_t kCoarseTick = 2 * kSecond;
constexpr int64_t kFineTick = kSecond / 10;

bool Settled(const FileState& stamp, int64_t readAt) {
  const int64_t latest = std::max(stamp.modified, stamp.changed);
  const int64_t tick = latest % kSecond == 0 ? kCoarseTick : kFineTick;
  return latest < readAt - tick;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The whole file. One too long for an index (no profile file is) counts as unreadable.
enum class Loaded { Yes, Missing, Unreadable };

Loaded Load(const std::string& path, std::string& bytes, FileState& stamp) {
  switch (ReadWholeFile(path, bytes, stamp)) {
    case WholeFileRead::Read:
      if (bytes.size() > ProfileIndex::kMaxBytes) {
        bytes = std::string();
        return Loaded::Unreadable;
      }
      return Loaded::Yes;
    case WholeFileRead::Missing:
      return Loaded::Missing;
    case WholeFileRead::Unreadable:
      break;
  }
  return Loaded::Unreadable;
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
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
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

bool Ended(const std::string& bytes, const ProfileIndex::Line& line) {
  return line.next > line.begin && bytes[line.next - 1] == '\n';
}

// The line end of the file's first line that has one.
std::string LineEndOf(const std::string& bytes) {
  const size_t lf = bytes.find('\n');
  if (lf == std::string::npos) return "\r\n";
  return lf > 0 && bytes[lf - 1] == '\r' ? "\r\n" : "\n";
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

std::shared_ptr<const ProfileIndex> TIniFile::Current() const {
  FileState now;
  if (!QueryFileState(fileName_, now) || now.size > ProfileIndex::kMaxBytes) {
    parsed_.reset();
    return nullptr;
  }
  if (parsed_ && settled_ && now == stamp_) return parsed_;
  // Read again as it may have changed. A large file is not held twice to learn whether it did:
  // it is parsed anew.
  if (parsed_ && parsed_->Bytes().size() > kCompareBelowBytes) parsed_.reset();
  const int64_t readAt = FileClockNow();
  std::string bytes;
  if (Load(fileName_, bytes, stamp_) != Loaded::Yes) {
    parsed_.reset();
    return nullptr;
  }
  // Touched, or read within a tick of its last change: parsed again only when it differs.
  if (!parsed_ || parsed_->Bytes() != bytes) {
    parsed_.reset();
    parsed_ = std::make_shared<const ProfileIndex>(std::move(bytes));
  }
  settled_ = Settled(stamp_, readAt);
  return parsed_;
}

bool TIniFile::ReadValue(const std::string& section, const std::string& key,
                         std::string& value) const {
  const std::shared_ptr<const ProfileIndex> p = Current();
  if (!p) return false;
  const uint32_t s = p->FindSection(section);
  if (s == ProfileIndex::kNone) return false;
  const uint32_t k = p->FindKey(s, key);
  if (k == ProfileIndex::kNone) return false;
  value = p->Value(k);
  return true;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue) const {
  std::string value;
  return ReadValue(section, key, value) ? value : defaultValue;
}

int32_t TIniFile::ReadInteger(const std::string& section, const std::string& key,
                              int32_t defaultValue) const {
  std::string text;
  int32_t value = 0;
  if (ReadValue(section, key, text) && ParseInt32(text, value)) return value;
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
  if (ReadValue(section, key, text) && TextToDateTime(text, forms_, CurrentYear(), value)) {
    return value;
  }
  return defaultValue;
}

std::vector<std::string> TIniFile::ReadSections() const {
  const std::shared_ptr<const ProfileIndex> p = Current();
  if (!p) return {};
  std::vector<std::string> names = p->SectionNames();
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

  // A write starts from the file as it is now, never from what was read before; and whatever
  // it ends in, the next read reads the file again.
  parsed_.reset();
  // A config.ini that is a link stays one: the file it leads to is read and replaced.
  std::string target;
  if (!ResolveLinks(fileName_, target)) throw refused;
  std::string bytes;
  FileState stamp;
  const int64_t readAt = FileClockNow();
  const Loaded loaded = IsFolder(target) ? Loaded::Unreadable : Load(target, bytes, stamp);
  if (loaded == Loaded::Unreadable || !CanWriteFile(target)) throw refused;
  const std::shared_ptr<const ProfileIndex> read =
      std::make_shared<const ProfileIndex>(std::move(bytes));
  const ProfileIndex& p = *read;

  // The new file is the old one's bytes up to at, then middle, then the old bytes from resume:
  // written in these three pieces, it is never held in memory beside the old one.
  const std::string& b = p.Bytes();
  const std::string eol = LineEndOf(b);
  const std::string entry = key + "=" + value + eol;
  // Where an addition at the end of the file goes: a last line without its line end (or with
  // only a bare CR, which the reader takes for its end) gets one first. Its text must read the
  // same afterwards: a text that itself ends in CR keeps that CR only before CR LF, since
  // before a lone LF the reader would take it for the line end, even in a file kept with LF.
  const bool lastEnded = b.empty() || b.back() == '\n';
  const size_t endAt = !lastEnded && b.back() == '\r' ? b.size() - 1 : b.size();
  const bool textEndsInCr = !lastEnded && endAt > 0 && b[endAt - 1] == '\r';
  const std::string endFirst = lastEnded ? std::string() : textEndsInCr ? "\r\n" : eol;
  size_t at = 0, resume = 0;
  std::string middle;
  const uint32_t s = p.FindSection(section);
  if (s == ProfileIndex::kNone) {
    at = endAt;
    resume = b.size();
    middle = endFirst + "[" + section + "]" + eol + entry;
  } else if (const uint32_t k = p.FindKey(s, key); k != ProfileIndex::kNone) {
    // The value is there already: the file, its time and its identity stay as they are, and
    // what was just read of it serves the next reads.
    if (p.Value(k) == value) {
      if (loaded == Loaded::Yes) {
        parsed_ = read;
        stamp_ = stamp;
        settled_ = Settled(stamp, readAt);
      }
      return;
    }
    const ProfileIndex::Line line = p.EntryLine(k);
    const std::string ownEnd = Ended(b, line) ? b.substr(line.end, line.next - line.end) : eol;
    at = line.begin;
    resume = line.next;
    middle = std::string(p.Key(k)) + "=" + value + ownEnd;
  } else if (const uint32_t end = p.EndOfEntries(s); end == b.size()) {
    at = endAt;
    resume = b.size();
    middle = endFirst + entry;
  } else {
    at = resume = end;
    middle = entry;
  }
  const std::string_view old(b);
  const std::initializer_list<std::string_view> pieces = {old.substr(0, at), middle,
                                                          old.substr(resume)};

  // The new file is written beside the old one and put in its place in one step, so the old
  // file is intact until the new one is complete.
  const auto [folder, name] = SplitPath(target);
  std::random_device rd;
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::string temp = folder + TempNameFor(name, static_cast<unsigned>(rd()));
    if (!WriteNewFile(temp, pieces, target)) {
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
