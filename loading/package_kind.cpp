#include <string>
#include <vector>

#include "loading/u2.h"
#include "platform/ascii_case.h"
#include "platform/zip_directory.h"

PackageKind GetArchiveKind(const std::string& zipPath, int32_t maxDataFileSize,
                           IMessageBoxes& boxes) {
  PackageKind result = PackageKind::PlainData;
  std::vector<ZipEntry> entries;
  if (ReadZipDirectory(zipPath, entries) == ZipReadResult::Unreadable) {
    // The reader's own box: the user learns which package is damaged; the run goes on with the
    // package loaded as plain data.
    boxes.ShowError("The ZIP archive \"" + zipPath +
                    "\" cannot be read: its directory is missing or damaged.");
    return PackageKind::PlainData;
  }
  for (const ZipEntry& entry : entries) {
    std::string name = AsciiUpper(entry.name);
    if (name.find(".MD") != std::string::npos) result = PackageKind::ConfigurationFile;
    if (name.find(".DAT") != std::string::npos && maxDataFileSize > 0 &&
        entry.uncompressedSize >= static_cast<uint64_t>(maxDataFileSize))
      result = PackageKind::LargeDataFile;
  }
  return result;
}
