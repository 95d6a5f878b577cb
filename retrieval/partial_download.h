#pragma once
// A download that broke off keeps what it received (PartialDownloadPath) and a small record
// beside it (PartialRecordPath): the server's date and size of the file at the transfer's
// start and the bytes held, which are on the disk before the record names them. A later
// attempt, in this run or another, goes on from there only while the server still gives the
// same date and size, so two versions of a package are never joined.

#include <cstdint>
#include <string>

#include "platform/datetime.h"

struct PartialRecord {
  int64_t dateMs = 0;  // the server's date of the file, in milliseconds
  int64_t size = 0;    // the size the server gave
  int64_t held = 0;    // the bytes of the partial file that are the file's first bytes
  bool operator==(const PartialRecord&) const = default;
};

std::string FormatPartialRecord(const PartialRecord& record);
// False for anything FormatPartialRecord does not write, or a record that holds nothing or
// more than the size.
bool ParsePartialRecord(const std::string& text, PartialRecord& record);

// What the partial download of localPath holds of the remote file as the server now gives it
// (date and size before the transfer): the record's count when the record is sound and was
// made for that date and size, and the partial file holds at least as many bytes. Otherwise 0,
// and the partial file and its record are gone: the transfer starts from byte 0.
int64_t HeldPartialDownload(const std::string& localPath, TDateTime date, int64_t size);
// Records the partial download of localPath, as it is on the disk now, as the first bytes of
// the remote file of that date and size. Without a date or a size nothing could tell a later
// version apart: then, and when nothing was received or the record cannot be written, the
// partial file and its record are removed instead. True when kept.
bool KeepPartialDownload(const std::string& localPath, TDateTime date, int64_t size);
// Removes the partial download of localPath and its record.
void DropPartialDownload(const std::string& localPath);
// At start: keeps a partial download with a sound record that matches it, removes everything
// else the program may have left beside localPath (a partial file without its record, a
// record without its file or a damaged one, a record half written).
void TidyPartialDownload(const std::string& localPath);
