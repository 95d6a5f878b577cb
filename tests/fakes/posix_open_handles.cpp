#include <dirent.h>

#include "tests/fakes/open_handles.h"

int OpenHandles() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  // The directory's own descriptor is among them, the same each time.
  int count = 0;
  while (readdir(dir)) ++count;
  closedir(dir);
  return count;
}
