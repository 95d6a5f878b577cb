#pragma once
// Builds ZIP archives in memory for the tests: stored entries only, with optional ZIP64 extra
// fields, ZIP64 end records and an archive comment. The central directory may claim any size,
// so large entries cost nothing to build.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TestZipEntry {
  std::string name;
  std::string data;
  // The uncompressed size the central directory states; the data's length when absent.
  std::optional<uint64_t> size;
  // The 32-bit size field saturated and the real size in a ZIP64 extra field.
  bool zip64Extra = false;
};

struct TestZipOptions {
  std::string comment;
  // ZIP64 end record and locator, with the classic end record's fields saturated.
  bool zip64End = false;
};

std::string BuildZip(const std::vector<TestZipEntry>& entries, const TestZipOptions& options = {});

// Offset of the first central directory header in an archive BuildZip made.
size_t CentralDirectoryOffset(const std::string& archive);
