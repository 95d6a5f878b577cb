/*
 * Finds the running executable through /proc and splits paths at the last slash.
 */
#include "platform/program_path.h"

#include <unistd.h>

#include <climits>

std::string ProgramPath() {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  // readlink adds no terminator, so its count sets the string's length.
  return std::string(buffer, static_cast<size_t>(n));
}

std::string FolderOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

char PathSeparator() { return '/'; }

bool IsAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }
