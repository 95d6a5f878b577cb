#include "platform/files.h"

#include <windows.h>
#include <winternl.h>
// <windows.h> maps ReplaceFile to its own ReplaceFileA; ours is the one declared in files.h.
#undef ReplaceFile

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "platform/win32/file_state.h"
#include "platform/win32/system_message.h"
#include "platform/win32/unique_handle.h"

namespace {

DWORD Attributes(const std::string& path) { return GetFileAttributesA(path.c_str()); }

std::function<void(const std::string&)>& NewFileCreatedHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

std::function<void(const std::string&)>& FileReadHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

std::function<int64_t()>& FileClockHook() {
  static std::function<int64_t()> hook;
  return hook;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A file time counts 100 ns from 1601; a stamp counts nanoseconds from 1970.
constexpr int64_t kFileTimeAt1970 = 116444736000000000LL;

int64_t Nanoseconds(int64_t fileTime) {
  if (fileTime == 0) return 0;  // not kept by the file system
  constexpr int64_t kLimit = INT64_MAX / 100;
  return std::clamp(fileTime - kFileTimeAt1970, -kLimit, kLimit) * 100;
}

int64_t Nanoseconds(const FILETIME& t) {
  return Nanoseconds(
      static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime));
}

int64_t Nanoseconds(const LARGE_INTEGER& t) { return Nanoseconds(t.QuadPart); }

}  // namespace

// Asked class by class rather than through GetFileInformationByHandle, which also asks the
// volume for its serial number: under Wine that one query takes some 400 us, several times all
// the rest, on every read. So the stamp holds no volume (device 0); a file on another volume
// with the same file index, size and both times to 100 ns is not a case that occurs.
bool FileStateOf(HANDLE h, FileState& stamp) {
  FILE_BASIC_INFO basic;
  FILE_STANDARD_INFO standard;
  FILE_INTERNAL_INFORMATION internal;
  IO_STATUS_BLOCK io;
  if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) ||
      !GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard) ||
      standard.Directory ||
      NtQueryInformationFile(h, &io, &internal, sizeof internal, FileInternalInformation) != 0) {
    return false;
  }
  stamp.device = 0;
  stamp.file = static_cast<uint64_t>(internal.IndexNumber.QuadPart);
  stamp.size = static_cast<uint64_t>(standard.EndOfFile.QuadPart);
  stamp.modified = Nanoseconds(basic.LastWriteTime);
  // The change time moves with attribute changes too, and a write time put back by hand
  // does not put it back.
  stamp.changed = Nanoseconds(basic.ChangeTime);
  return true;
}

bool QueryFileState(const std::string& path, FileState& stamp) {
  // Opened for its attributes only, and shared in every way, so nobody is kept from anything.
  const UniqueKernelHandle h(CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                         OPEN_EXISTING, 0, nullptr));
  if (!h) return false;
  return FileStateOf(h.get(), stamp);
}

int64_t FileClockNow() {
  if (FileClockHook()) return FileClockHook()();
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return Nanoseconds(now);
}

WholeFileRead ReadWholeFile(const std::string& path, std::string& bytes, FileState& stamp) {
  if (FileReadHook()) FileReadHook()(path);
  const UniqueKernelHandle h(CreateFileA(path.c_str(), GENERIC_READ, kShareAll, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!h) {
    const DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? WholeFileRead::Missing
                                                                  : WholeFileRead::Unreadable;
  }
  bool ok = FileStateOf(h.get(), stamp);
  if (ok) {
    // Sized by the stamp. Should the file have grown since, the rest is appended: the bytes are
    // what the file held, and the stamp then differs from the next one, so it is read again.
    bytes.resize(static_cast<size_t>(stamp.size));
    size_t done = 0;
    char more[4096];
    while (ok) {
      const bool full = done == bytes.size();
      const DWORD want =
          full ? sizeof more : static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 24));
      DWORD got = 0;
      ok = ReadFile(h.get(), full ? more : bytes.data() + done, want, &got, nullptr) != 0;
      if (!ok || got == 0) break;
      if (full) bytes.append(more, got);
      done += got;
    }
    bytes.resize(done);
  }
  return ok ? WholeFileRead::Read : WholeFileRead::Unreadable;
}

void SetFileReadHook(std::function<void(const std::string& path)> hook) {
  FileReadHook() = std::move(hook);
}

void SetFileClockHook(std::function<int64_t()> clock) { FileClockHook() = std::move(clock); }

bool FileExists(const std::string& path) {
  const DWORD a = Attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsFolder(const std::string& path) {
  const DWORD a = Attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool RemoveFile(const std::string& path) { return DeleteFileA(path.c_str()) != 0; }

bool ReplaceFile(const std::string& source, const std::string& target) {
  return MoveFileExA(source.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool RenameFile(const std::string& source, const std::string& target) {
  return MoveFileA(source.c_str(), target.c_str()) != 0;
}

std::string FullPathName(const std::string& path) {
  std::vector<char> buf(MAX_PATH + 1);
  for (;;) {
    const DWORD n =
        GetFullPathNameA(path.c_str(), static_cast<DWORD>(buf.size()), buf.data(), nullptr);
    if (n == 0) return path;
    if (n < buf.size()) return std::string(buf.data(), n);
    buf.resize(n + 1);
  }
}

bool CanReadFile(const std::string& path, std::string& reason) {
  const DWORD a = Attributes(path);
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    reason = "a folder, not a file";
    return false;
  }
  UniqueKernelHandle h(CreateFileA(path.c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (h) return true;
  reason = SystemMessage(GetLastError());
  return false;
}

bool CanWriteFile(const std::string& path) {
  const DWORD a = Attributes(path);
  if (a == INVALID_FILE_ATTRIBUTES) {
    const DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
  }
  return (a & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == 0;
}

bool WriteNewFile(const std::string& path, std::initializer_list<std::string_view> pieces,
                  const std::string& likePath) {
  UniqueKernelHandle h(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return false;
  if (NewFileCreatedHook()) NewFileCreatedHook()(path);
  bool ok = true;
  for (const std::string_view bytes : pieces) {
    size_t done = 0;
    while (ok && done < bytes.size()) {
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 20));
      DWORD written = 0;
      ok = WriteFile(h.get(), bytes.data() + done, chunk, &written, nullptr) != 0 && written > 0;
      done += written;
    }
  }
  if (ok) ok = FlushFileBuffers(h.get()) != 0;
  // Closed before the attributes are set, and a failed close is a failed write.
  if (!h.close()) ok = false;
  if (ok && !likePath.empty()) {
    // A hidden or system config.ini stays so; the read-only mark is never copied.
    const DWORD like = Attributes(likePath);
    const DWORD keep = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                       FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    if (like != INVALID_FILE_ATTRIBUTES && (like & keep & ~FILE_ATTRIBUTE_ARCHIVE) != 0) {
      ok = SetFileAttributesA(path.c_str(), like & keep) != 0;
    }
  }
  if (!ok) DeleteFileA(path.c_str());
  return ok;
}

void SetNewFileCreatedHook(std::function<void(const std::string& path)> hook) {
  NewFileCreatedHook() = std::move(hook);
}

bool ResolveLinks(const std::string& path, std::string& target) {
  target = path;
  const DWORD a = Attributes(path);
  if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
  // Opening without any access follows the link; the system then names the file it reached.
  const UniqueKernelHandle h(CreateFileA(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return true;  // leads nowhere: replaced like a file
  std::vector<char> buf(MAX_PATH + 1);
  DWORD n = 0;
  for (;;) {
    n = GetFinalPathNameByHandleA(h.get(), buf.data(), static_cast<DWORD>(buf.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0 || n < buf.size()) break;
    buf.resize(n + 1);
  }
  if (n == 0) return false;
  std::string reached(buf.data(), n);
  // The name comes with the prefix for long paths, which the ANSI functions do not need.
  if (reached.rfind("\\\\?\\UNC\\", 0) == 0) {
    reached = "\\\\" + reached.substr(8);
  } else if (reached.rfind("\\\\?\\", 0) == 0) {
    reached = reached.substr(4);
  }
  target = reached;
  return true;
}
