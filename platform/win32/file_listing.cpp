#include "platform/file_listing.h"

// Placeholder until this part is built.
bool ListFolder(const std::string&, const std::function<void(const FolderEntry&)>&) {
  return false;
}
bool DeleteLockFile(const std::string&) { return false; }
