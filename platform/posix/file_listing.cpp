#include "platform/file_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/posix/unique_fd.h"

namespace {

// A directory stream (with the descriptor beneath it) closed on every way out, a visitor's
// exception included.
struct CloseDir {
  void operator()(DIR* dir) const { closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, CloseDir>;

// Whether another process holds a record lock anywhere on the file. An open-file-description
// query also sees the classic POSIX locks of every process, ours included; older kernels only
// know the per-process query.
bool RecordLockHeld(int fd) {
  struct flock query {};
  query.l_type = F_WRLCK;
  query.l_whence = SEEK_SET;
  query.l_start = 0;
  query.l_len = 0;
#ifdef F_OFD_GETLK
  query.l_pid = 0;
  if (fcntl(fd, F_OFD_GETLK, &query) == 0) return query.l_type != F_UNLCK;
  query = {};
  query.l_type = F_WRLCK;
  query.l_whence = SEEK_SET;
#endif
  if (fcntl(fd, F_GETLK, &query) == 0) return query.l_type != F_UNLCK;
  // A file system that cannot answer: nothing shows a holder.
  return false;
}

}  // namespace

bool ListFolder(const std::string& folder, const std::function<void(const FolderEntry&)>& visit) {
  const UniqueDir dir(opendir(folder.c_str()));
  if (!dir) return false;
  std::string base = folder;
  if (!base.empty() && base.back() != '/') base += '/';
  while (dirent* d = readdir(dir.get())) {
    FolderEntry entry;
    entry.name = d->d_name;
    unsigned char type = d->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (lstat((base + entry.name).c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
          type = DT_DIR;
        else if (S_ISLNK(st.st_mode))
          type = DT_LNK;
        else
          type = DT_REG;
      }
    }
    if (type == DT_DIR) {
      entry.isFolder = true;
    } else if (type == DT_LNK) {
      // Reported like the folder or file it leads to, marked as a link so it is not entered.
      entry.isLink = true;
      struct stat st {};
      entry.isFolder = stat((base + entry.name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    visit(entry);
  }
  return true;
}

bool DeleteLockFile(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  // A link is only a name: removing it leaves whatever it leads to as it is.
  if (S_ISLNK(st.st_mode)) return unlink(path.c_str()) == 0;
  // Unlinking needs only a writable folder, so read-only has to be honoured here.
  if ((st.st_mode & S_IWUSR) == 0) return false;
  if (!S_ISREG(st.st_mode)) return unlink(path.c_str()) == 0;

  // An open file can be unlinked here, unlike on Windows, so a running 1C is recognised by its
  // lock on the file instead. Neither test waits.
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return false;
  if (RecordLockHeld(fd.get())) return false;
  // Held until the file is gone, so no one can take the lock between the test and the unlink.
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
  return unlink(path.c_str()) == 0;
}
