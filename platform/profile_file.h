#pragma once
// Reader and writer of the Windows profile-file (INI) format, written once for both builds so
// they read and write config.ini and language.ini byte for byte alike. Each read sees the file
// as it is at that moment, so edits made while the program runs count; while the file stays
// unchanged, reads are answered from the file as parsed last instead of reading it again.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/regional.h"

class ProfileIndex;

class TIniFile {
 public:
  TIniFile(std::string fileName, RegionalForms forms);

  const std::string& FileName() const { return fileName_; }

  // The caller's default only when the key, its section or the file is missing.
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& defaultValue) const;
  int32_t ReadInteger(const std::string& section, const std::string& key,
                      int32_t defaultValue) const;
  bool ReadBool(const std::string& section, const std::string& key, bool defaultValue) const;
  TDateTime ReadDateTime(const std::string& section, const std::string& key,
                         TDateTime defaultValue) const;
  std::vector<std::string> ReadSections() const;

  // Writes raise std::runtime_error("Unable to write to <full path>") when refused; the file is
  // then left exactly as it was. A value that the file holds already is not written again.
  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& key, int32_t value);
  void WriteBool(const std::string& section, const std::string& key, bool value);
  void WriteDateTime(const std::string& section, const std::string& key, TDateTime value);

  // A write goes through a temporary copy beside the file (beside the file a link leads to).
  // A run that was killed or lost its power meanwhile leaves that copy, which may hold
  // passwords; this removes every such copy of this file and nothing else.
  void RemoveLeftoverTempFiles() const;

 private:
  // The file as it is now, parsed; null when there is none that can be read.
  std::shared_ptr<const ProfileIndex> Current() const;
  bool ReadValue(const std::string& section, const std::string& key, std::string& value) const;

  std::string fileName_;
  RegionalForms forms_;
  // What the file held when it was read last, and the stamp it had then. Settled: the read
  // came well after the file's last change, so a change since would show in the stamp.
  mutable std::shared_ptr<const ProfileIndex> parsed_;
  mutable FileState stamp_;
  mutable bool settled_ = false;
};
