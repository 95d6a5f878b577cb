#include "platform/file_listing.h"

#include <windows.h>

#include "platform/win32/unique_handle.h"

bool ListFolder(const std::string& folder, const std::function<void(const FolderEntry&)>& visit) {
  std::string pattern = folder;
  if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
  pattern += "*.*";
  WIN32_FIND_DATAA data;
  // Closed on every way out, a visitor's exception included.
  const UniqueFindHandle find(FindFirstFileA(pattern.c_str(), &data));
  if (!find) return false;
  do {
    FolderEntry entry;
    entry.name = data.cFileName;
    entry.isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Junctions and symbolic links alike: a reparse point is never walked into.
    entry.isLink = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    visit(entry);
  } while (FindNextFileA(find.get(), &data));
  return true;
}

bool DeleteLockFile(const std::string& path) {
  // Refused by the system for a read-only file and for one that 1C holds open.
  return DeleteFileA(path.c_str()) != 0;
}
