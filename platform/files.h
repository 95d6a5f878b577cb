#pragma once
// Whole-file operations on 8-bit paths. Windows takes them through the ANSI (A) functions,
// so the core never converts path text.

#include <string>

bool FileExists(const std::string& path);
bool IsFolder(const std::string& path);
// Returns false when the file could not be removed (or did not exist).
bool RemoveFile(const std::string& path);
// Replaces target by source in one step where the file system allows it; the target is either
// the old or the new file afterwards, never a mix. Returns false on failure (source kept).
bool ReplaceFile(const std::string& source, const std::string& target);
// Renames without replacing an existing target. Returns false on failure.
bool RenameFile(const std::string& source, const std::string& target);
