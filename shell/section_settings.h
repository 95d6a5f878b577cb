#pragma once
// Typed views of the configuration: one section's settings, and [General]'s. A view is bound
// to the file and a section name and holds no value: every getter reads the file at its call
// and every setter writes it at once, so edits made while the program runs count. Defaults
// live here and nowhere else.
//
// Every local path the configuration holds (ToFile, PathToDB, PathTo1Cexe, LogFile) is taken
// relative to the program folder unless it is absolute, whatever folder the program was
// started in: a scheduler starts it in a system folder. The getters return the path so
// resolved; an empty value stays empty.

#include <cstdint>
#include <string>
#include <utility>

#include "platform/datetime.h"
#include "platform/profile_file.h"

// path as it stands when it is absolute (or empty), else appended to programFolder, which ends
// in the path separator. The one rule for every local path of the configuration.
std::string InProgramFolder(const std::string& programFolder, const std::string& path);

// An exchange section or [AutoUpdate].
class SectionSettings {
 public:
  SectionSettings(TIniFile& config, std::string name, std::string programFolder)
      : config_(config), name_(std::move(name)), programFolder_(std::move(programFolder)) {}

  // The section's name in the file, as the cycle has it.
  const std::string& Name() const { return name_; }

  std::string SectionName() const;  // the display name in log lines and dialogs
  std::string RemoteSystem() const;
  std::string SystemUser() const;
  std::string SystemPassword() const;
  std::string FromFile() const;
  std::string ToFile() const;  // resolved against the program folder
  TDateTime LastDownLoaded() const;
  void SetLastDownLoaded(TDateTime value);
  bool NeedLoad() const;
  void SetNeedLoad(bool value);
  bool PauseAfterDownload() const;
  int32_t MaxDataFileSize() const;
  std::string PathToDB() const;  // resolved against the program folder
  std::string User() const;
  std::string Password() const;
  std::string PublicKey() const;  // [AutoUpdate] only
  bool Passive() const;
  std::string Security() const;  // as written; the login judges the value
  std::string ServerCertificate() const;
  std::string RemoteFile() const;  // [Report] only
  // The cap on the data rate of its downloads in KiB/s, 0 for none: its own MaxRate, or
  // [General]'s where it has none.
  int32_t MaxRate() const;

 private:
  std::string Text(const char* key) const;  // empty when missing, as every text key here

  TIniFile& config_;
  std::string name_;
  std::string programFolder_;
};

// [General]. The values start-up copies into the window's fields are read once there; the
// others (ConnectTo at exit, LogFile, CloseWhenDone) are read when they are needed.
class GeneralSettings {
 public:
  GeneralSettings(TIniFile& config, std::string programFolder)
      : config_(config), programFolder_(std::move(programFolder)) {}

  std::string Language() const;
  std::string ConnectTo() const;
  std::string PingHost() const;
  std::string PathTo1Cexe() const;  // resolved against the program folder
  int32_t Top() const;
  void SetTop(int32_t value);
  int32_t Left() const;
  void SetLeft(int32_t value);
  std::string LogFile() const;  // resolved against the program folder
  bool CloseWhenDone() const;
  std::string RunReport() const;    // empty: no run report
  int32_t RunReportMaxKiB() const;  // a negative value reads as the default
  // Seconds; 0 means no limit (a person answers, the probe goes on). A negative value reads as
  // the default.
  int32_t BoxTimeout() const;
  int32_t ProbeTimeout() const;
  // KiB; 0 means no limit. A negative value reads as the default.
  int32_t LogFileMaxKiB() const;
  // How often a login or download that the network broke is tried again within the run:
  // general_default::kRetries when missing, never below 0 nor above kMostRetries.
  int32_t Retries() const;
  int32_t MaxRate() const;  // KiB/s; 0 (also for a negative value): no cap

 private:
  std::string Text(const char* key) const;
  int32_t Limit(const char* key, int32_t defaultValue) const;

  TIniFile& config_;
  std::string programFolder_;
};
