#include "platform/download_sink.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/failure.h"
#include "platform/win32/unique_handle.h"

namespace {

class Win32DownloadSink : public IDownloadSink {
 public:
  explicit Win32DownloadSink(UniqueKernelHandle file) : file_(std::move(file)) {}

  void Write(const char* data, size_t size) override {
    while (size > 0) {
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1 << 20));
      DWORD written = 0;
      if (!WriteFile(file_.get(), data, chunk, &written, nullptr) || written == 0)
        throw LocalFileFailure("Cannot write to the local file",
                               static_cast<int64_t>(GetLastError()));
      data += written;
      size -= written;
    }
  }

  void Finish() override {
    const bool flushed = FlushFileBuffers(file_.get()) != 0;
    const DWORD flushError = flushed ? 0 : GetLastError();
    // Closed whatever the flush said, and only once: a second Finish finds no file.
    const bool closed = file_.close();
    const DWORD closeError = closed ? 0 : GetLastError();
    if (!flushed) throw LocalFileFailure("Cannot write the local file to the disk", flushError);
    if (!closed) throw LocalFileFailure("Cannot write to the local file", closeError);
  }

 private:
  UniqueKernelHandle file_;
};

// The room a whole package needs is taken before its first byte (the file's size still tells
// what arrived, and NTFS gives back what is not used when the file is closed): a disk without
// that room says so at once instead of after a transfer that could never be kept.
// path: the file's, whose folder tells the disk.
void Reserve(HANDLE file, const std::string& path, int64_t expectedSize) {
  if (expectedSize <= 0) return;
  const auto noRoom = [&](DWORD error) {
    return LocalFileFailure(
        "Cannot take room for the file's " + std::to_string(expectedSize) + " bytes",
        static_cast<int64_t>(error));
  };
  // More than the disk has free (a server's wrong size) is refused before asking: a file system
  // that takes the room as it finds it would fill the disk for every other writer until the
  // refusal.
  const size_t slash = path.find_last_of("\\/");
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  ULARGE_INTEGER freeToCaller{};
  if (GetDiskFreeSpaceExA(folder.c_str(), &freeToCaller, nullptr, nullptr) &&
      static_cast<uint64_t>(expectedSize) > freeToCaller.QuadPart)
    throw noRoom(ERROR_DISK_FULL);
  FILE_ALLOCATION_INFO room{};
  room.AllocationSize.QuadPart = expectedSize;
  if (SetFileInformationByHandle(file, FileAllocationInfo, &room, sizeof room)) return;
  const DWORD error = GetLastError();
  if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) throw noRoom(error);
  // A file system that cannot reserve only writes as it did.
}

}  // namespace

std::unique_ptr<IDownloadSink> CreateDownloadSink(const std::string& path, int64_t expectedSize) {
  // Read sharing only: nothing may change the package while it arrives.
  UniqueKernelHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file)
    throw LocalFileFailure("Cannot create file \"" + path + "\"",
                           static_cast<int64_t>(GetLastError()));
  Reserve(file.get(), path, expectedSize);
  return std::make_unique<Win32DownloadSink>(std::move(file));
}

std::unique_ptr<IDownloadSink> ResumeDownloadSink(const std::string& path, int64_t keepBytes,
                                                  int64_t expectedSize) {
  UniqueKernelHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  LARGE_INTEGER size{};
  if (!file || keepBytes < 0 || !GetFileSizeEx(file.get(), &size) || size.QuadPart < keepBytes)
    throw std::runtime_error("Cannot go on with file \"" + path + "\".");
  // Bytes beyond keepBytes were written after the record of what is held: never confirmed.
  LARGE_INTEGER at{};
  at.QuadPart = keepBytes;
  if (!SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN) || !SetEndOfFile(file.get()))
    throw std::runtime_error("Cannot go on with file \"" + path + "\".");
  Reserve(file.get(), path, expectedSize);
  return std::make_unique<Win32DownloadSink>(std::move(file));
}

void InstallDownload(const std::string& source, const std::string& target,
                     std::unique_ptr<IReplacedFile>* replaced) {
  // The replaced file's room is given back by the move itself, as NTFS frees it.
  if (replaced != nullptr) replaced->reset();
  // Write-through: the call returns once the move is on the disk.
  if (MoveFileExA(source.c_str(), target.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0)
    throw LocalFileFailure("Cannot replace \"" + target + "\"",
                           static_cast<int64_t>(GetLastError()));
}
