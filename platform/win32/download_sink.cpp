#include "platform/download_sink.h"

#include <windows.h>

#include <algorithm>
#include <stdexcept>

namespace {

class Win32DownloadSink : public IDownloadSink {
 public:
  explicit Win32DownloadSink(HANDLE file) : file_(file) {}
  ~Win32DownloadSink() override {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  }

  void Write(const char* data, size_t size) override {
    while (size > 0) {
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1 << 20));
      DWORD written = 0;
      if (!WriteFile(file_, data, chunk, &written, nullptr) || written == 0)
        throw std::runtime_error("Cannot write to the local file.");
      data += written;
      size -= written;
    }
  }

  void Finish() override {
    HANDLE file = file_;
    file_ = INVALID_HANDLE_VALUE;
    const bool flushed = FlushFileBuffers(file) != 0;
    const bool closed = CloseHandle(file) != 0;
    if (!flushed) throw std::runtime_error("Cannot write the local file to the disk.");
    if (!closed) throw std::runtime_error("Cannot write to the local file.");
  }

 private:
  HANDLE file_;
};

}  // namespace

std::unique_ptr<IDownloadSink> CreateDownloadSink(const std::string& path) {
  // Read sharing only: nothing may change the package while it arrives.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    throw std::runtime_error("Cannot create file \"" + path + "\".");
  return std::make_unique<Win32DownloadSink>(file);
}

bool InstallDownload(const std::string& source, const std::string& target) {
  // Write-through: the call returns once the move is on the disk.
  return MoveFileExA(source.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}
