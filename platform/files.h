#pragma once
// Whole-file operations on 8-bit paths. Windows takes them through the ANSI (A) functions,
// so the core never converts path text.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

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

// What tells one state of a file from another without reading it: which file it is (device
// and inode; on Windows the file index, see win32/files.cpp for the volume), its size, and the
// times of its last write and of its last change (content or attributes), at the file system's full
// resolution, in nanoseconds since 1970-01-01 UTC. A time the file system does not keep is 0.
struct FileState {
  uint64_t device = 0;
  uint64_t file = 0;
  uint64_t size = 0;
  int64_t modified = 0;
  int64_t changed = 0;
  bool operator==(const FileState&) const = default;
};

// The state of the file path names, links followed. False when there is no such file, or it
// is no plain file (a folder, say), or it cannot be opened.
bool QueryFileState(const std::string& path, FileState& stamp);
// The present time on the clock the file system stamps its files with, in FileState's units.
int64_t FileClockNow();
// Lets a test set the time FileClockNow gives. Never set by the program; an empty function
// gives the system's clock again.
void SetFileClockHook(std::function<int64_t()> clock);

enum class WholeFileRead { Read, Missing, Unreadable };
// Reads the whole file path names, links followed, with the state of the very file that was
// read (taken from the open file, so a file replaced meanwhile cannot give the bytes of one and
// the state of another). Missing: no such file or folder; Unreadable: anything else that keeps
// it from being read (no plain file, no access, a lock).
WholeFileRead ReadWholeFile(const std::string& path, std::string& bytes, FileState& stamp);
// Lets a test see every read of a file's content: called with the path each time ReadWholeFile
// is about to open one. Never set by the program; an empty function unsets it.
void SetFileReadHook(std::function<void(const std::string& path)> hook);

// The path made absolute against the current folder (unchanged when it already is absolute).
std::string FullPathName(const std::string& path);
// True when path names a plain file that can be opened for reading. Otherwise reason gets the
// system's words for why not (no such file, access denied, a folder).
bool CanReadFile(const std::string& path, std::string& reason);

// False when an existing file may not be written (read-only, access denied). A missing file
// counts as writable: whether it can be created shows when it is.
bool CanWriteFile(const std::string& path);
// Creates path, which must not exist yet, holding exactly bytes, flushed to the disk before the
// call returns. Where the system has file modes, the new file takes the owner, group and mode
// of likePath when that exists (a config.ini kept private stays private), and it is never
// open to anyone the final mode shuts out: it is created with the owner's part of the mode
// only, and the rest is added once owner and group are right, before a byte is written. On
// Windows it takes likePath's hidden and system marks. Returns false on any failure, with
// nothing left behind.
// The file's bytes are pieces written one after the other, so that an edit of a large file
// needs no second copy of it in memory.
bool WriteNewFile(const std::string& path, std::initializer_list<std::string_view> pieces,
                  const std::string& likePath);
inline bool WriteNewFile(const std::string& path, const std::string& bytes,
                         const std::string& likePath) {
  return WriteNewFile(path, {std::string_view(bytes)}, likePath);
}

// Lets a test look at every file WriteNewFile creates, as soon as it exists and before anything
// is written to it (its mode, say). Never set by the program; an empty function unsets it.
void SetNewFileCreatedHook(std::function<void(const std::string& path)> hook);

// The file that a replacement of path has to change, so that a symbolic link stays a link and
// the file it leads to gets the new content: path itself when it is no link, else the end of
// its chain of links (also a link to a file that does not exist yet). False when the chain
// loops or cannot be read. On Windows a reparse point is followed to the existing file it
// leads to; a link that leads nowhere is taken as the file itself.
bool ResolveLinks(const std::string& path, std::string& target);

// The name a download is received under until it is complete and takes path's place. A
// transfer that broke off leaves it behind, with the record beside it of what it is part of,
// for a later attempt to go on from (retrieval/partial_download.h).
inline std::string PartialDownloadPath(const std::string& path) { return path + ".part"; }
inline std::string PartialRecordPath(const std::string& path) {
  return PartialDownloadPath(path) + ".info";
}
