#pragma once
// Whole-file reads that also tell which file was read (its FileState, taken from the open file,
// so a file swapped in between the open and the look-up cannot pass for the one read): the
// guarded reads of 1C's exchange log.

#include <string>

#include "platform/files.h"

// Reads the whole file into bytes, opened so that no one may write it meanwhile, and gives its
// stamp when asked. False when the file is missing or cannot be opened that way (on Windows:
// another program still has it open for writing).
bool ReadFileDenyingWriters(const std::string& path, std::string& bytes,
                            FileState* stamp = nullptr);

enum class SharedRead { kMissing, kRead, kUnreadable };
// Reads the whole file and its stamp while others may go on writing it.
SharedRead ReadFileSharing(const std::string& path, std::string& bytes, FileState& stamp);
