#include "platform/download_sink.h"

#include <windows.h>

#include <algorithm>
#include <stdexcept>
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

}  // namespace

std::unique_ptr<IDownloadSink> CreateDownloadSink(const std::string& path) {
  // Read sharing only: nothing may change the package while it arrives.
  UniqueKernelHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file)
    throw LocalFileFailure("Cannot create file \"" + path + "\"",
                           static_cast<int64_t>(GetLastError()));
  return std::make_unique<Win32DownloadSink>(std::move(file));
}

std::unique_ptr<IDownloadSink> ResumeDownloadSink(const std::string& path, int64_t keepBytes) {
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
