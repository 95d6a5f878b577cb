#include "platform/zip_directory.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "platform/files.h"

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint16_t kZip64ExtraId = 0x0001;

constexpr size_t kEndSize = 22;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kCentralSize = 46;
constexpr size_t kMaxComment = 0xFFFF;
// The directory is taken in in blocks of this size, so a large directory costs few reads and a
// size field that lies costs no more memory than one block.
constexpr size_t kBlock = 1 << 20;

uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t Le64(const unsigned char* p) {
  return static_cast<uint64_t>(Le32(p)) | (static_cast<uint64_t>(Le32(p + 4)) << 32);
}

// Any failure to read what the directory promises: the whole list is dropped.
struct Broken {};

class Input {
 public:
  explicit Input(std::ifstream& file) : file_(file) {
    file_.seekg(0, std::ios::end);
    std::streamoff end = file_.tellg();
    if (end < 0) throw Broken{};
    size_ = static_cast<uint64_t>(end);
  }
  uint64_t Size() const { return size_; }

  // Reads exactly length bytes at offset, all of which must lie inside the file.
  void ReadAt(uint64_t offset, size_t length, unsigned char* out) {
    if (offset > size_ || length > size_ - offset) throw Broken{};
    file_.clear();
    file_.seekg(static_cast<std::streamoff>(offset));
    file_.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(length));
    if (!file_ || static_cast<size_t>(file_.gcount()) != length) throw Broken{};
  }

 private:
  std::ifstream& file_;
  uint64_t size_ = 0;
};

// Sequential reader of the byte range [begin, end) through one block-sized window.
class RangeReader {
 public:
  RangeReader(Input& input, uint64_t begin, uint64_t end)
      : input_(input), next_(begin), end_(end) {}

  // Makes the next n bytes available at Data(); fails when the range holds fewer.
  const unsigned char* Need(size_t n) {
    if (available() < n) {
      if (static_cast<uint64_t>(n - available()) > end_ - next_) throw Broken{};
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(pos_));
      pos_ = 0;
      size_t want = std::max(n - buffer_.size(), kBlock);
      want = static_cast<size_t>(std::min<uint64_t>(want, end_ - next_));
      size_t old = buffer_.size();
      buffer_.resize(old + want);
      input_.ReadAt(next_, want, buffer_.data() + old);
      next_ += want;
    }
    return buffer_.data() + pos_;
  }
  void Skip(size_t n) { pos_ += n; }

 private:
  size_t available() const { return buffer_.size() - pos_; }

  Input& input_;
  uint64_t next_;
  uint64_t end_;
  std::vector<unsigned char> buffer_;
  size_t pos_ = 0;
};

struct Directory {
  uint64_t count = 0;
  uint64_t offset = 0;
  // Where the records that describe the directory begin: the directory lies before this.
  uint64_t limit = 0;
};

// The end record is looked for from the end of the file backwards. One whose comment reaches
// exactly to the end of the file is preferred, since a comment may itself hold the signature.
Directory FindDirectory(Input& input) {
  uint64_t size = input.Size();
  if (size < kEndSize) throw Broken{};
  size_t tailLength =
      static_cast<size_t>(std::min<uint64_t>(size, kEndSize + kMaxComment + kZip64LocatorSize));
  uint64_t tailStart = size - tailLength;
  std::vector<unsigned char> tail(tailLength);
  input.ReadAt(tailStart, tailLength, tail.data());

  long long exact = -1, loose = -1;
  for (size_t i = tailLength - kEndSize + 1; i-- > 0;) {
    if (Le32(&tail[i]) != kEndSignature) continue;
    size_t commentLength = Le16(&tail[i + 20]);
    size_t after = tailLength - i - kEndSize;
    if (commentLength == after) {
      exact = static_cast<long long>(i);
      break;
    }
    if (commentLength < after && loose < 0) loose = static_cast<long long>(i);
  }
  long long found = exact >= 0 ? exact : loose;
  if (found < 0) throw Broken{};
  const unsigned char* end = &tail[static_cast<size_t>(found)];
  uint64_t endOffset = tailStart + static_cast<uint64_t>(found);

  Directory dir;
  dir.count = Le16(end + 10);
  dir.offset = Le32(end + 16);
  dir.limit = endOffset;

  if (endOffset >= kZip64LocatorSize) {
    unsigned char locator[kZip64LocatorSize];
    input.ReadAt(endOffset - kZip64LocatorSize, kZip64LocatorSize, locator);
    if (Le32(locator) == kZip64LocatorSignature) {
      uint64_t recordOffset = Le64(locator + 8);
      if (recordOffset > endOffset - kZip64LocatorSize ||
          endOffset - kZip64LocatorSize - recordOffset < kZip64EndSize)
        throw Broken{};
      unsigned char record[kZip64EndSize];
      input.ReadAt(recordOffset, kZip64EndSize, record);
      if (Le32(record) != kZip64EndSignature) throw Broken{};
      dir.count = Le64(record + 32);
      dir.offset = Le64(record + 48);
      dir.limit = recordOffset;
    }
  }
  if (dir.offset > dir.limit) throw Broken{};
  return dir;
}

// The uncompressed size from a ZIP64 extra field, which holds, in this order, only the 64-bit
// values whose 32-bit fields are saturated; the uncompressed size comes first.
bool Zip64Size(const unsigned char* extra, size_t length, uint64_t& size) {
  size_t pos = 0;
  while (length - pos >= 4) {
    uint16_t id = Le16(extra + pos);
    size_t dataLength = Le16(extra + pos + 2);
    pos += 4;
    if (dataLength > length - pos) return false;
    if (id == kZip64ExtraId && dataLength >= 8) {
      size = Le64(extra + pos);
      return true;
    }
    pos += dataLength;
  }
  return false;
}

bool IsFolderOnly(const std::string& name) {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

void ReadEntries(Input& input, const Directory& dir, std::vector<ZipEntry>& entries) {
  RangeReader reader(input, dir.offset, dir.limit);
  // A count that lies cannot make us reserve more than the directory could hold.
  entries.reserve(
      static_cast<size_t>(std::min<uint64_t>(dir.count, (dir.limit - dir.offset) / kCentralSize)));
  for (uint64_t i = 0; i < dir.count; ++i) {
    const unsigned char* header = reader.Need(kCentralSize);
    if (Le32(header) != kCentralSignature) throw Broken{};
    uint32_t size32 = Le32(header + 24);
    size_t nameLength = Le16(header + 28);
    size_t extraLength = Le16(header + 30);
    size_t commentLength = Le16(header + 32);
    size_t total = kCentralSize + nameLength + extraLength + commentLength;
    header = reader.Need(total);
    ZipEntry entry;
    entry.name.assign(reinterpret_cast<const char*>(header + kCentralSize), nameLength);
    entry.uncompressedSize = size32;
    if (size32 == 0xFFFFFFFFu) {
      uint64_t size64 = 0;
      if (Zip64Size(header + kCentralSize + nameLength, extraLength, size64))
        entry.uncompressedSize = size64;
    }
    reader.Skip(total);
    if (!IsFolderOnly(entry.name)) entries.push_back(std::move(entry));
  }
}

}  // namespace

ZipReadResult ReadZipDirectory(const std::string& path, std::vector<ZipEntry>& entries) {
  entries.clear();
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) {
    return FileExists(path) || IsFolder(path) ? ZipReadResult::Unreadable : ZipReadResult::Missing;
  }
  try {
    Input input(file);
    Directory dir = FindDirectory(input);
    ReadEntries(input, dir, entries);
  } catch (const Broken&) {
    entries.clear();
    return ZipReadResult::Unreadable;
  } catch (const std::exception&) {
    // A read that fails in the stream itself, or a list too large for memory.
    entries.clear();
    return ZipReadResult::Unreadable;
  }
  return ZipReadResult::Ok;
}
