#include "platform/program_path.h"

#include <windows.h>

#include <vector>

std::string ProgramPath() {
  // MAX_PATH is not a limit for the module name; grow until the whole path fits.
  std::vector<char> buffer(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

std::string FolderOf(const std::string& path) {
  // Both separators are valid in Windows paths; a drive alone ("C:x") has its folder in "C:".
  auto cut = path.find_last_of("\\/:");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

char PathSeparator() { return '\\'; }
