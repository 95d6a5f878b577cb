#include "platform/file_reads.h"

#include <windows.h>

#include <string>

#include "platform/win32/file_state.h"
#include "platform/win32/unique_handle.h"

namespace {

// Reads what the handle holds from its start; the stamp comes from the same handle.
bool ReadOpenFile(HANDLE file, std::string& bytes, FileState* stamp) {
  if (stamp && !FileStateOf(file, *stamp)) return false;
  char buffer[65536];
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &read, nullptr)) return false;
    if (read == 0) return true;
    bytes.append(buffer, read);
  }
}

}  // namespace

bool ReadFileDenyingWriters(const std::string& path, std::string& bytes, FileState* stamp) {
  bytes.clear();
  // Shared for reading only: while 1C still has the log open for writing, the open fails.
  const UniqueKernelHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  return ReadOpenFile(file.get(), bytes, stamp);
}

SharedRead ReadFileSharing(const std::string& path, std::string& bytes, FileState& stamp) {
  bytes.clear();
  const UniqueKernelHandle file(CreateFileA(
      path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? SharedRead::kMissing
                                                                          : SharedRead::kUnreadable;
  }
  return ReadOpenFile(file.get(), bytes, &stamp) ? SharedRead::kRead : SharedRead::kUnreadable;
}
