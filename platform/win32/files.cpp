#include "platform/files.h"

// Placeholder until this part is built.
bool FileExists(const std::string&) { return false; }
bool IsFolder(const std::string&) { return false; }
bool RemoveFile(const std::string&) { return false; }
bool ReplaceFile(const std::string&, const std::string&) { return false; }
bool RenameFile(const std::string&, const std::string&) { return false; }
