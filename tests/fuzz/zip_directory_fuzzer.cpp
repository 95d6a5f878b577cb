// The ZIP directory reader and the package kind on arbitrary files: a list or "unreadable",
// never a crash, an endless loop or memory beyond what the file could describe; the kind is
// the one the listed names and sizes give, and an unreadable archive is reported once.

#include <cstdint>
#include <string>
#include <vector>

#include "loading/u2.h"
#include "platform/zip_directory.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

class CountingBoxes : public IMessageBoxes {
 public:
  void ShowError(const std::string&, BoxWait&) override { ++errors; }
  bool AskRetry(const std::string&, BoxWait&) override { return false; }
  bool ConfirmWarning(const std::string&, BoxWait&) override { return false; }
  int errors = 0;
};

bool Contains(const std::string& name, const char* upperPart) {
  std::string upper = name;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper.find(upperPart) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first four bytes are the size threshold (little-endian), the rest is the file.
  if (size < 4) return 0;
  const int32_t threshold = static_cast<int32_t>(
      static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
      static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24);
  const std::string bytes(reinterpret_cast<const char*>(data) + 4, size - 4);
  const std::string path = fuzz::WriteScratchFile("package.zip", bytes);

  std::vector<ZipEntry> entries;
  const ZipReadResult read = ReadZipDirectory(path, entries);
  FUZZ_CHECK(read != ZipReadResult::Missing);
  if (read == ZipReadResult::Unreadable) FUZZ_CHECK(entries.empty());
  // Every central header takes 46 bytes of the file at least.
  FUZZ_CHECK(entries.size() <= bytes.size() / 46);
  PackageKind expected = PackageKind::PlainData;
  for (const ZipEntry& e : entries) {
    FUZZ_CHECK(e.name.empty() || (e.name.back() != '/' && e.name.back() != '\\'));
    if (Contains(e.name, ".MD")) expected = PackageKind::ConfigurationFile;
    if (Contains(e.name, ".DAT") && threshold > 0 &&
        e.uncompressedSize >= static_cast<uint64_t>(threshold))
      expected = PackageKind::LargeDataFile;
  }

  CountingBoxes boxes;
  const PackageKind kind = GetArchiveKind(path, threshold, boxes);
  FUZZ_CHECK(kind == expected);
  FUZZ_CHECK(boxes.errors == (read == ZipReadResult::Unreadable ? 1 : 0));
  return 0;
}
