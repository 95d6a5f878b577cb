#include "platform/zip_directory.h"

// Placeholder until this part is built.
ZipReadResult ReadZipDirectory(const std::string&, std::vector<ZipEntry>&) { return ZipReadResult::Missing; }
