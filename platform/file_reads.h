#pragma once
// Whole-file reads that also tell which file was read: the guarded read of 1C's exchange log
// and the profile files' reads.

#include <cstdint>
#include <string>

// Which file a path led to when it was read, and when that file was last written: a file put
// in its place has another volume or index, a rewrite of the same file a newer time. Taken
// from the open file, so a file swapped in between the open and the look-up cannot pass for
// the one read.
struct FileStamp {
  uint64_t volume = 0;
  uint64_t index = 0;
  int64_t modified = 0;  // in the system's own units; only compared
};

// Reads the whole file into bytes, opened so that no one may write it meanwhile, and gives its
// stamp when asked. False when the file is missing or cannot be opened that way (on Windows:
// another program still has it open for writing).
bool ReadFileDenyingWriters(const std::string& path, std::string& bytes,
                            FileStamp* stamp = nullptr);

enum class SharedRead { kMissing, kRead, kUnreadable };
// Reads the whole file and its stamp while others may go on writing it.
SharedRead ReadFileSharing(const std::string& path, std::string& bytes, FileStamp& stamp);
