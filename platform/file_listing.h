#pragma once
// Folder listing and lock-file deletion for the database lock sweep.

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
