#pragma once
// Package inspection and the database lock-file sweep.

#include <cstdint>
#include <string>

#include "platform/message_box.h"

// 0: plain data package; 1: it carries a configuration file (".MD"); 2: it carries a ".DAT"
// data file of at least maxDataFileSize bytes. The last entry that passes a test decides.
// An unreadable archive is reported in a modal error box and gives 0.
int GetArchiveKind(const std::string& zipPath, int32_t maxDataFileSize, IMessageBoxes& boxes);

// Deletes every "*.lck" file below dbPath; false when any of them could not be deleted.
bool DeleteLockFiles(const std::string& dbPath);
