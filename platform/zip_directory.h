#pragma once
// Reads a ZIP archive's central directory (no entry is extracted). Handles an archive comment
// of up to 64 KiB and the ZIP64 end-of-central-directory records.

#include <cstdint>
#include <string>
#include <vector>

struct ZipEntry {
  std::string name;  // as stored, folder part included
  // The central header's size field; where it is 0xFFFFFFFF and a ZIP64 extra field gives
  // the size, that value.
  uint64_t uncompressedSize = 0;
};

enum class ZipReadResult {
  Ok,
  Missing,     // no such file: an empty list, nothing to report
  Unreadable,  // not a ZIP archive, or a directory that breaks off: the whole list dropped
};

// File entries in stored order; folder-only entries are left out. The file is closed before
// the call returns.
ZipReadResult ReadZipDirectory(const std::string& path, std::vector<ZipEntry>& entries);
