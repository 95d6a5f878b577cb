#pragma once
// The local side of a download: the file the data are received into, and its move into the
// package's place. The package is on the disk before it takes that place, and the move is on
// the disk before the caller goes on, so a crash at any moment leaves under the package's name
// either the previous package or the whole new one, never an empty or partial file that the
// configuration already calls downloaded.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class IDownloadSink {
 public:
  virtual ~IDownloadSink() = default;
  // Appends size bytes. The system is asked to write them to the disk as they come, so that
  // Finish waits for little more than the last blocks. Raises PlatformFailure (kLocalFile) on
  // failure.
  virtual void Write(const char* data, size_t size) = 0;
  // Waits until everything written is on the disk, then closes the file. Raises
  // PlatformFailure (kLocalFile) when the system cannot say so. A sink destroyed without it closes
  // the file as it is.
  virtual void Finish() = 0;
};

// Creates path anew and empty (a file already there is emptied, never appended to).
// expectedSize: the size of the whole file, or -1 when it is not known; where the system can,
// the room for it is taken at once, and a disk that lacks it fails here. Raises
// PlatformFailure (kLocalFile, with the system's reason) when it cannot be created.
std::unique_ptr<IDownloadSink> CreateDownloadSink(const std::string& path,
                                                  int64_t expectedSize = -1);

// Opens path, the partial file of a transfer that broke off, to go on with it: its first
// keepBytes stay, anything after them is cut off (bytes that were never confirmed to be on the
// disk), and what is written next follows them. Write and Finish keep their guarantees, and
// expectedSize is as for CreateDownloadSink. Raises std::runtime_error when the file is
// missing, holds fewer than keepBytes or cannot be opened.
std::unique_ptr<IDownloadSink> ResumeDownloadSink(const std::string& path, int64_t keepBytes,
                                                  int64_t expectedSize = -1);

// The package a download replaced, still held after its name went to the new one. Letting go
// of it frees its blocks, and where the file system discards freed blocks (ext4 mounted with
// "discard") the next commit waits for the discards: any write that must reach the disk
// soon after would pay for them. Held, it costs the room it takes; destroyed, it is let go on
// a thread of its own.
class IReplacedFile {
 public:
  virtual ~IReplacedFile() = default;
};

// Puts the finished file source in target's place in one step (target is the old or the new
// file, never a mix) and returns once the move itself is on the disk. Raises PlatformFailure
// (platform/failure.h, kLocalFile, with the system's reason) on failure; when the move did not
// happen, source is kept. With replaced, the file that was in target's place goes there, for
// the caller to let go when it suits (null where the system frees it at once); without, it is
// let go at once.
void InstallDownload(const std::string& source, const std::string& target,
                     std::unique_ptr<IReplacedFile>* replaced = nullptr);
