#pragma once
// Whole-file operations on 8-bit paths. Windows takes them through the ANSI (A) functions,
// so the core never converts path text.

#include <string>

// True for an existing file that is not a folder.
bool FileExists(const std::string& path);
bool IsFolder(const std::string& path);
// Returns false when the file could not be removed (or did not exist).
bool RemoveFile(const std::string& path);
// Replaces target by source in one step where the file system allows it; the target is either
// the old or the new file afterwards, never a mix. Returns false on failure (source kept).
bool ReplaceFile(const std::string& source, const std::string& target);
// Renames without replacing an existing target. Returns false on failure.
bool RenameFile(const std::string& source, const std::string& target);

// The path made absolute against the current folder (unchanged when it already is absolute).
std::string FullPathName(const std::string& path);
// False when an existing file may not be written (read-only, access denied). A missing file
// counts as writable: whether it can be created shows when it is.
bool CanWriteFile(const std::string& path);
// Creates path, which must not exist yet, holding exactly bytes, flushed to the disk before the
// call returns. Where the system has file modes, the new file takes those of likePath when
// that exists (a config.ini kept private stays private). Returns false on any failure, with
// nothing left behind.
bool WriteNewFile(const std::string& path, const std::string& bytes, const std::string& likePath);
