/*
 * Joins the arguments into one parameter string and holds files under both POSIX lock kinds.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "tests/loading/stand_in_os.h"

std::string CommandTail(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) tail += std::string(" ") + argv[i];
  return tail;
}

bool HoldFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
  if (fd < 0) return false;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // Neither call waits: a conflicting lock gives false. Zero l_start and l_len cover the whole
  // file.
  return flock(fd, LOCK_EX | LOCK_NB) == 0 && fcntl(fd, F_SETLK, &lock) == 0;
  // The descriptor stays open until exit.
}
