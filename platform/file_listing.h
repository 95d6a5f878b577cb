#pragma once
// Folder listing and lock-file deletion for the database lock sweep, and the guarded read of
// 1C's exchange log.

#include <cstdint>
#include <functional>
#include <string>

struct FolderEntry {
  std::string name;
  bool isFolder = false;
  // A symbolic link or junction: never descended into, so a loop or a link out of the
  // database folder cannot lead the sweep astray.
  bool isLink = false;
};

// Calls visit for every entry of folder in the order the file system lists them ("." and
// ".." included as the system gives them). Returns false when the listing cannot start.
bool ListFolder(const std::string& folder, const std::function<void(const FolderEntry&)>& visit);

// Deletes a lock file. Returns false, leaving the file as it is, when the file is read-only,
// held by another process, or cannot be deleted for any other reason.
bool DeleteLockFile(const std::string& path);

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
