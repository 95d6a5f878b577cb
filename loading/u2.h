#pragma once
// Package inspection and the database lock-file sweep.

#include <cstdint>
#include <string>

#include "platform/message_box.h"

// What loading a package needs of the database. The numbers are the ones the kinds are known
// by in reports; the load itself only tells shared from exclusive.
enum class PackageKind {
  PlainData = 0,          // loads with the database shared
  ConfigurationFile = 1,  // carries a ".MD" entry
  LargeDataFile = 2,      // carries a ".DAT" entry of at least maxDataFileSize bytes
};

// A configuration file or a large data file needs the database to itself: its lock files are
// swept and 1C is told not to share it.
constexpr bool NeedsExclusiveDatabase(PackageKind kind) { return kind != PackageKind::PlainData; }

// The last entry that passes a test decides. An unreadable archive is reported in a modal error
// box and counts as plain data.
PackageKind GetArchiveKind(const std::string& zipPath, int32_t maxDataFileSize,
                           IMessageBoxes& boxes);

// Deletes every "*.lck" file below dbPath; false when any of them could not be deleted.
bool DeleteLockFiles(const std::string& dbPath);
