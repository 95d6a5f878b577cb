#include <string>
#include <string_view>

#include "loading/u2.h"
#include "platform/ascii_case.h"
#include "platform/file_listing.h"
#include "platform/program_path.h"

namespace {

// The mask "*.lck" on the name alone, in any letter case; ".lck" by itself matches too.
bool MatchesLockMask(const std::string& name) {
  constexpr std::string_view kSuffix = ".lck";
  return name.size() >= kSuffix.size() &&
         AsciiEqualNoCase(std::string_view(name).substr(name.size() - kSuffix.size()), kSuffix);
}

// One sweep: the result flag is shared by every level of the walk.
struct LockSweep {
  bool result = true;

  void DeleteFilesByMask(std::string folder) {
    const char separator = PathSeparator();
    if (folder.back() != separator) folder += separator;
    ListFolder(folder, [&](const FolderEntry& entry) {
      if (entry.name == "." || entry.name == "..") return;
      if (entry.isFolder) {
        // A link to a folder is never followed: a loop would recurse without end and a link
        // could lead the sweep out of the database folder.
        if (!entry.isLink) DeleteFilesByMask(folder + entry.name);
        return;
      }
      if (MatchesLockMask(entry.name) && !DeleteLockFile(folder + entry.name)) result = false;
    });
  }
};

}  // namespace

bool DeleteLockFiles(const std::string& dbPath) {
  // No database folder configured: there is nothing to sweep, and a bare separator would name
  // the root of the file system.
  if (dbPath.empty()) return true;
  LockSweep sweep;
  sweep.DeleteFilesByMask(dbPath);
  return sweep.result;
}
