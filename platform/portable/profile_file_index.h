#pragma once
// A profile file's bytes parsed once: where its section lines and entries are, and the first
// section of each name and the first entry of each key in it, found by name in constant time.
// Reads of an unchanged file are answered from here, and a write finds its place here.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class ProfileIndex {
 public:
  // Positions are kept in 32 bits, which keeps the index a fraction of the file's size; a file
  // must be shorter than this to be indexed.
  static constexpr uint64_t kMaxBytes = UINT32_MAX - 1;
  static constexpr uint32_t kNone = UINT32_MAX;

  explicit ProfileIndex(std::string bytes);

  const std::string& Bytes() const { return bytes_; }

  // The first section line of that name (ASCII letters folded), or kNone.
  uint32_t FindSection(std::string_view name) const;
  // The first entry of that key after the section line, up to the next section line, or kNone.
  uint32_t FindKey(uint32_t section, std::string_view key) const;

  // The entry's key as the file spells it, and its value as a read returns it.
  std::string_view Key(uint32_t entry) const;
  std::string Value(uint32_t entry) const;
  // The name of every section line that has one, in file order, as the file spells it.
  std::vector<std::string> SectionNames() const;

  struct Line {
    uint32_t begin;  // first byte
    uint32_t end;    // end of the text, before CR LF or LF
    uint32_t next;   // first byte of the next line
  };
  Line EntryLine(uint32_t entry) const;
  // Where a new entry of the section goes: after its last entry, or after its section line when
  // it has none, so that blank lines and comments leading into the next section stay there.
  uint32_t EndOfEntries(uint32_t section) const;

 private:
  struct Section {
    uint32_t begin, next;         // the section line
    uint32_t nameBegin, nameEnd;  // its name, blanks around it removed
    uint32_t firstEntry;          // its entries are entries_[firstEntry, next section's)
  };
  // The line's end follows from its "=": the first LF after it. Two positions an entry keep
  // the index near a third of the size of a file of short lines.
  struct Entry {
    uint32_t begin, eq;  // the line and its first "="
  };

  // Open addressing over indexes into sections_ or entries_, with room to spare so that no
  // probe runs long and one always ends on a free slot.
  class Table {
   public:
    void Reserve(size_t count);
    template <typename Same>
    uint32_t Find(uint64_t hash, const Same& same) const;
    template <typename Same>
    void InsertFirst(uint64_t hash, uint32_t value, const Same& same);

   private:
    size_t Slot(uint64_t hash) const;
    size_t Next(size_t slot) const;
    std::vector<uint32_t> slots_;
  };

  std::string_view Text(uint32_t begin, uint32_t end) const;
  std::string_view SectionName(uint32_t section) const;
  uint32_t EntriesEnd(uint32_t section) const;
  void Parse();
  void BuildTables();

  std::string bytes_;
  std::vector<Section> sections_;
  std::vector<Entry> entries_;
  Table sectionTable_;
  Table keyTable_;
};
