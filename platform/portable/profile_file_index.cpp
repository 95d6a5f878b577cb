#include "platform/portable/profile_file_index.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/ascii_case.h"

// The lines, as the profile functions read them:
// - A line whose first non-blank character is "[" and that holds a "]" opens a section; its
//   name is the text up to the last "]", blanks around it removed. A "[" without "]" makes no
//   section line.
// - A line whose first non-blank character is ";" is a comment. Any other line with an "=" is an
//   entry; lines without one mean nothing. Entries before the first section belong to none.
// - Lines end with LF or CR LF.
// - Names are compared with ASCII letters folded; other bytes must match exactly, since the
//   8-bit code page of the file is not known here (nor is the C library's locale asked).
// - A section or key that occurs twice: the first occurrence wins; the keys of a later section
//   line of the same name are never reached.

namespace {

constexpr size_t kMaxValueLength = 2047;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool SameName(std::string_view a, std::string_view b) { return AsciiEqualNoCase(a, b); }

// FNV-1a over the section (for a key) and the folded bytes, then mixed so that the bits
// that pick a slot depend on all of them.
uint64_t HashName(std::string_view name, uint32_t section = 0) {
  constexpr uint64_t kPrime = 1099511628211ULL;
  uint64_t h = 14695981039346656037ULL;
  for (int shift = 0; shift < 32; shift += 8) h = (h ^ ((section >> shift) & 0xff)) * kPrime;
  for (const char c : name) h = (h ^ static_cast<unsigned char>(AsciiLower(c))) * kPrime;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h;
}

}  // namespace

void ProfileIndex::Table::Reserve(size_t count) {
  // At most four slots in five taken: probes stay short, and the table small beside the file.
  slots_.assign(count + count / 4 + 16, kNone);
}

// The high half of the hash scaled to the table's size (which is below 2^32, as the positions
// are), so that the table need not be a power of two.
size_t ProfileIndex::Table::Slot(uint64_t hash) const {
  return static_cast<size_t>(((hash >> 32) * slots_.size()) >> 32);
}

size_t ProfileIndex::Table::Next(size_t slot) const {
  return slot + 1 == slots_.size() ? 0 : slot + 1;
}

template <typename Same>
uint32_t ProfileIndex::Table::Find(uint64_t hash, const Same& same) const {
  if (slots_.empty()) return kNone;
  for (size_t i = Slot(hash);; i = Next(i)) {
    const uint32_t v = slots_[i];
    if (v == kNone || same(v)) return v;
  }
}

template <typename Same>
void ProfileIndex::Table::InsertFirst(uint64_t hash, uint32_t value, const Same& same) {
  for (size_t i = Slot(hash);; i = Next(i)) {
    if (slots_[i] == kNone) {
      slots_[i] = value;
      return;
    }
    if (same(slots_[i])) return;  // an earlier one of that name wins
  }
}

ProfileIndex::ProfileIndex(std::string bytes) : bytes_(std::move(bytes)) {
  Parse();
  BuildTables();
}

std::string_view ProfileIndex::Text(uint32_t begin, uint32_t end) const {
  return std::string_view(bytes_).substr(begin, end - begin);
}

std::string_view ProfileIndex::SectionName(uint32_t section) const {
  const Section& s = sections_[section];
  return Text(s.nameBegin, s.nameEnd);
}

uint32_t ProfileIndex::EntriesEnd(uint32_t section) const {
  return section + 1 < sections_.size() ? sections_[section + 1].firstEntry
                                        : static_cast<uint32_t>(entries_.size());
}

void ProfileIndex::Parse() {
  const char* b = bytes_.data();
  const uint32_t size = static_cast<uint32_t>(bytes_.size());
  // Every entry is a line, so this is room enough and the vector never moves while it fills.
  entries_.reserve(static_cast<size_t>(std::count(b, b + size, '\n')) + 1);
  for (uint32_t pos = 0; pos < size;) {
    const char* lf = static_cast<const char*>(std::memchr(b + pos, '\n', size - pos));
    const uint32_t next = lf ? static_cast<uint32_t>(lf - b) + 1 : size;
    uint32_t end = lf ? next - 1 : size;
    if (end > pos && b[end - 1] == '\r') --end;
    const uint32_t begin = pos;
    pos = next;

    uint32_t first = begin;
    while (first < end && IsBlank(b[first])) ++first;
    if (first == end || b[first] == ';') continue;
    if (b[first] == '[') {
      uint32_t close = end;
      while (close > first + 1 && b[close - 1] != ']') --close;
      if (close > first + 1) {
        uint32_t nameBegin = first + 1, nameEnd = close - 1;
        while (nameBegin < nameEnd && IsBlank(b[nameBegin])) ++nameBegin;
        while (nameEnd > nameBegin && IsBlank(b[nameEnd - 1])) --nameEnd;
        sections_.push_back(
            {begin, next, nameBegin, nameEnd, static_cast<uint32_t>(entries_.size())});
        continue;
      }
    }
    if (sections_.empty()) continue;
    const char* eq = static_cast<const char*>(std::memchr(b + first, '=', end - first));
    if (eq) entries_.push_back({begin, static_cast<uint32_t>(eq - b)});
  }
  // The room reserved for lines that turned out to be no entries is given back when it is much.
  if (entries_.capacity() - entries_.size() > entries_.size() / 8) entries_.shrink_to_fit();
}

void ProfileIndex::BuildTables() {
  sectionTable_.Reserve(sections_.size());
  size_t reachable = 0;
  for (uint32_t s = 0; s < sections_.size(); ++s) {
    const std::string_view name = SectionName(s);
    sectionTable_.InsertFirst(HashName(name), s,
                              [&](uint32_t other) { return SameName(SectionName(other), name); });
  }
  // Only the keys of the first section line of each name can be read.
  std::vector<uint32_t> firsts;
  for (uint32_t s = 0; s < sections_.size(); ++s) {
    if (FindSection(SectionName(s)) == s) {
      firsts.push_back(s);
      reachable += EntriesEnd(s) - sections_[s].firstEntry;
    }
  }
  keyTable_.Reserve(reachable);
  for (const uint32_t s : firsts) {
    for (uint32_t e = sections_[s].firstEntry; e < EntriesEnd(s); ++e) {
      const std::string_view key = Key(e);
      // Within one section the entries are in file order, so an equal key met already is
      // the earlier one.
      keyTable_.InsertFirst(HashName(key, s), e, [&](uint32_t other) {
        return other >= sections_[s].firstEntry && other < e && SameName(Key(other), key);
      });
    }
  }
}

uint32_t ProfileIndex::FindSection(std::string_view name) const {
  return sectionTable_.Find(HashName(name),
                            [&](uint32_t s) { return SameName(SectionName(s), name); });
}

uint32_t ProfileIndex::FindKey(uint32_t section, std::string_view key) const {
  const uint32_t first = sections_[section].firstEntry, end = EntriesEnd(section);
  return keyTable_.Find(HashName(key, section),
                        [&](uint32_t e) { return e >= first && e < end && SameName(Key(e), key); });
}

std::string_view ProfileIndex::Key(uint32_t entry) const {
  const Entry& e = entries_[entry];
  return Trim(Text(e.begin, e.eq));
}

ProfileIndex::Line ProfileIndex::EntryLine(uint32_t entry) const {
  const Entry& e = entries_[entry];
  const char* b = bytes_.data();
  const uint32_t size = static_cast<uint32_t>(bytes_.size());
  const char* lf = static_cast<const char*>(std::memchr(b + e.eq, '\n', size - e.eq));
  const uint32_t next = lf ? static_cast<uint32_t>(lf - b) + 1 : size;
  uint32_t end = lf ? next - 1 : size;
  if (end > e.eq && b[end - 1] == '\r') --end;
  return {e.begin, end, next};
}

std::string ProfileIndex::Value(uint32_t entry) const {
  const Entry& e = entries_[entry];
  std::string_view v = Trim(Text(e.eq + 1, EntryLine(entry).end));
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    v = v.substr(1, v.size() - 2);
  }
  return std::string(v.substr(0, kMaxValueLength));
}

std::vector<std::string> ProfileIndex::SectionNames() const {
  std::vector<std::string> names;
  for (uint32_t s = 0; s < sections_.size(); ++s) {
    if (const std::string_view name = SectionName(s); !name.empty()) names.emplace_back(name);
  }
  return names;
}

uint32_t ProfileIndex::EndOfEntries(uint32_t section) const {
  const uint32_t end = EntriesEnd(section);
  return end > sections_[section].firstEntry ? EntryLine(end - 1).next : sections_[section].next;
}
