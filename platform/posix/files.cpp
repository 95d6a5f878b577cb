#include "platform/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "platform/posix/file_state.h"
#include "platform/posix/unique_fd.h"

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool ReplaceFile(const std::string& source, const std::string& target) {
  return ::rename(source.c_str(), target.c_str()) == 0;
}

bool RenameFile(const std::string& source, const std::string& target) {
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without RENAME_NOREPLACE: a hard link fails when the target exists.
  if (::link(source.c_str(), target.c_str()) != 0) return false;
  if (::unlink(source.c_str()) != 0) {
    ::unlink(target.c_str());
    return false;
  }
  return true;
}

std::string FullPathName(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::vector<char> buf(4096);
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return path;
    buf.resize(buf.size() * 2);
  }
  std::string dir(buf.data());
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir + path;
}

bool CanReadFile(const std::string& path, std::string& reason) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  int error = 0;
  struct stat st;
  if (!fd || ::fstat(fd.get(), &st) != 0)
    error = errno;
  else if (S_ISDIR(st.st_mode))
    error = EISDIR;
  else if (!S_ISREG(st.st_mode))
    error = EINVAL;
  if (error == 0) return true;
  reason = std::strerror(error);
  return false;
}

bool CanWriteFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT;
  return !S_ISDIR(st.st_mode) && ::access(path.c_str(), W_OK) == 0;
}

namespace {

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

// The kernel's own limit on the links one lookup follows.
constexpr int kMaxLinkHops = 40;

int64_t Nanoseconds(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

FileState FileStateOf(const struct stat& st) {
  FileState s;
  s.device = static_cast<uint64_t>(st.st_dev);
  s.file = static_cast<uint64_t>(st.st_ino);
  s.size = static_cast<uint64_t>(st.st_size);
  s.modified = Nanoseconds(st.st_mtim);
  s.changed = Nanoseconds(st.st_ctim);
  return s;
}

// Opened rather than looked up: a network file system revalidates what it knows of a file when
// it is opened (close-to-open), while a lookup may answer from its cache of attributes.
// Without blocking, so that a pipe in the file's place cannot stop the program.
bool QueryFileState(const std::string& path, FileState& stamp) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return false;
  struct stat st;
  const bool ok = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
  if (ok) stamp = FileStateOf(st);
  return ok;
}

int64_t FileClockNow() {
  if (FileClockHook()) return FileClockHook()();
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return Nanoseconds(now);
}

WholeFileRead ReadWholeFile(const std::string& path, std::string& bytes, FileState& stamp) {
  if (FileReadHook()) FileReadHook()(path);
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    return errno == ENOENT || errno == ENOTDIR ? WholeFileRead::Missing : WholeFileRead::Unreadable;
  }
  struct stat st;
  bool ok = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    stamp = FileStateOf(st);
    // Sized by the stamp. Should the file have grown since, the rest is appended: the bytes are
    // what the file held, and the stamp then differs from the next one, so it is read again.
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    char more[4096];
    while (ok) {
      const bool full = done == bytes.size();
      const ssize_t n = full ? ::read(fd.get(), more, sizeof more)
                             : ::read(fd.get(), bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      if (full) bytes.append(more, static_cast<size_t>(n));
      done += static_cast<size_t>(n);
    }
    bytes.resize(done);
  }
  return ok ? WholeFileRead::Read : WholeFileRead::Unreadable;
}

void SetFileReadHook(std::function<void(const std::string& path)> hook) {
  FileReadHook() = std::move(hook);
}

void SetFileClockHook(std::function<int64_t()> clock) { FileClockHook() = std::move(clock); }

void SetNewFileCreatedHook(std::function<void(const std::string& path)> hook) {
  NewFileCreatedHook() = std::move(hook);
}

bool WriteNewFile(const std::string& path, std::initializer_list<std::string_view> pieces,
                  const std::string& likePath) {
  struct stat like;
  const bool haveLike = !likePath.empty() && ::stat(likePath.c_str(), &like) == 0;
  // Without a model the umask decides, as for any new file. With one, the group and others get
  // their bits only once the file has the model's group: created with the program's group and
  // the model's bits, a group the model shuts out could open it meanwhile.
  const mode_t mode = haveLike ? like.st_mode & 07777 : 0666;
  UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, haveLike ? mode & 0700 : mode));
  if (!fd) return false;
  if (NewFileCreatedHook()) NewFileCreatedHook()(path);
  bool ok = true;
  if (haveLike) {
    // Owner first (only root may change it; failing is harmless), then the mode, which a
    // change of owner may have cleared.
    [[maybe_unused]] const int owned = ::fchown(fd.get(), like.st_uid, like.st_gid);
    ok = ::fchmod(fd.get(), mode) == 0;
  }
  for (const std::string_view bytes : pieces) {
    size_t done = 0;
    while (ok && done < bytes.size()) {
      const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = false;
      } else {
        done += static_cast<size_t>(n);
      }
    }
  }
  if (ok) ok = ::fsync(fd.get()) == 0;
  // A write the system reports only at the close is a failure like any other.
  if (!fd.close()) ok = false;
  if (!ok) ::unlink(path.c_str());
  return ok;
}

bool ResolveLinks(const std::string& path, std::string& target) {
  std::string current = path;
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    struct stat st;
    // Whatever is not a link (a missing file included) is where the chain ends.
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      target = current;
      return true;
    }
    std::vector<char> buf(static_cast<size_t>(st.st_size) + 2);
    const ssize_t n = ::readlink(current.c_str(), buf.data(), buf.size());
    if (n < 0) return false;
    // A link that grew between the two calls is read again on the next turn.
    if (static_cast<size_t>(n) >= buf.size()) continue;
    std::string next(buf.data(), static_cast<size_t>(n));
    if (next.empty()) return false;
    if (next[0] != '/') {
      // Relative to the folder that holds the link.
      const size_t slash = current.rfind('/');
      if (slash != std::string::npos) next.insert(0, current, 0, slash + 1);
    }
    current = next;
  }
  return false;
}
