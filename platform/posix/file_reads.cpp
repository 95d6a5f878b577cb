#include "platform/file_reads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/posix/file_state.h"
#include "platform/posix/unique_fd.h"

namespace {

// Reads what fd holds from its start; the stamp comes from the same descriptor.
bool ReadOpenFile(int fd, std::string& bytes, FileState* stamp) {
  if (stamp) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    *stamp = FileStateOf(st);
  }
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

bool ReadFileDenyingWriters(const std::string& path, std::string& bytes, FileState* stamp) {
  // There are no share modes here: a writer still at work shows as a shorter file.
  bytes.clear();
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  return ReadOpenFile(fd.get(), bytes, stamp);
}

SharedRead ReadFileSharing(const std::string& path, std::string& bytes, FileState& stamp) {
  bytes.clear();
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    return errno == ENOENT || errno == ENOTDIR ? SharedRead::kMissing : SharedRead::kUnreadable;
  }
  return ReadOpenFile(fd.get(), bytes, &stamp) ? SharedRead::kRead : SharedRead::kUnreadable;
}
