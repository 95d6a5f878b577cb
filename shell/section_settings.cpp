/*
 * Gives typed access to the configuration file, supplying defaults and correcting values out of
 * range. Both views hold a reference to the same kind of file object, which must outlive them.
 * Most getters are one read through Text or Limit; local paths also pass through InProgramFolder,
 * and a section's MaxRate falls back on [General]'s.
 */
#include "shell/section_settings.h"

#include "platform/program_path.h"
#include "shell/config_keys.h"

namespace {
// Used when [General] has no Language key; a key that is present but empty stays empty.
const char kDefaultLanguage[] = "ua";
constexpr int32_t kDefaultWindowPosition = 100;
// Read for a key that is missing or no number: tells "not set" from every value one can set.
constexpr int32_t kNotSet = -1;
}  // namespace

// Joins without adding a separator, so "/opt/app/" and "in.zip" give "/opt/app/in.zip". Without
// the check for empty, a path that is not set would turn into the program folder itself and
// callers could no longer tell.
std::string InProgramFolder(const std::string& programFolder, const std::string& path) {
  if (path.empty() || IsAbsolutePath(path)) return path;
  return programFolder + path;
}

using namespace section_key;

// A missing key and an empty one look alike here. A getter that must tell them apart reads with a
// default of its own, as Language does.
std::string SectionSettings::Text(const char* key) const {
  return config_.ReadString(name_, key, "");
}

std::string SectionSettings::SectionName() const { return Text(kSectionName); }
std::string SectionSettings::RemoteSystem() const { return Text(kRemoteSystem); }
std::string SectionSettings::SystemUser() const { return Text(kSystemUser); }
std::string SectionSettings::SystemPassword() const { return Text(kSystemPassword); }
std::string SectionSettings::FromFile() const { return Text(kFromFile); }
std::string SectionSettings::ToFile() const {
  return InProgramFolder(programFolder_, Text(kToFile));
}
TDateTime SectionSettings::LastDownLoaded() const {
  return config_.ReadDateTime(name_, kLastDownLoaded, 0);
}
void SectionSettings::SetLastDownLoaded(TDateTime value) {
  config_.WriteDateTime(name_, kLastDownLoaded, value);
}
// Kept in the file, so a load still due outlasts the program. FinishedRunRecord reads it for
// needLoadAfter, so it has to be up to date before the report is written.
bool SectionSettings::NeedLoad() const { return config_.ReadBool(name_, kNeedLoad, false); }
void SectionSettings::SetNeedLoad(bool value) { config_.WriteBool(name_, kNeedLoad, value); }
bool SectionSettings::PauseAfterDownload() const {
  return config_.ReadBool(name_, kPauseAfterDownload, false);
}
// Passed on as written, negative values included; a missing key gives 0.
int32_t SectionSettings::MaxDataFileSize() const {
  return config_.ReadInteger(name_, kMaxDataFileSize, 0);
}
std::string SectionSettings::PathToDB() const {
  return InProgramFolder(programFolder_, Text(kPathToDB));
}
std::string SectionSettings::User() const { return Text(kUser); }
std::string SectionSettings::Password() const { return Text(kPassword); }
std::string SectionSettings::PublicKey() const { return Text(kPublicKey); }
bool SectionSettings::Passive() const { return config_.ReadBool(name_, kPassive, false); }
std::string SectionSettings::Security() const { return Text(kSecurity); }
std::string SectionSettings::ServerCertificate() const { return Text(kServerCertificate); }
int32_t SectionSettings::MaxRate() const {
  const int32_t own = config_.ReadInteger(name_, kMaxRate, kNotSet);
  // Only "not set" asks [General]; a written 0 stays 0, so a section can lift the general cap.
  // With 500 in [General], a section's 200 gives 200, its 0 gives no cap, and a missing key gives
  // 500.
  if (own == kNotSet) return GeneralSettings(config_, programFolder_).MaxRate();
  return own > 0 ? own : 0;
}

using namespace general_key;

std::string GeneralSettings::Text(const char* key) const {
  return config_.ReadString(kGeneralSection, key, "");
}

std::string GeneralSettings::Language() const {
  return config_.ReadString(kGeneralSection, kLanguage, kDefaultLanguage);
}
std::string GeneralSettings::ConnectTo() const { return Text(kConnectTo); }
std::string GeneralSettings::PingHost() const { return Text(kPingHost); }
std::string GeneralSettings::PathTo1Cexe() const {
  return InProgramFolder(programFolder_, Text(kPathTo1Cexe));
}
int32_t GeneralSettings::Top() const {
  return config_.ReadInteger(kGeneralSection, kTop, kDefaultWindowPosition);
}
void GeneralSettings::SetTop(int32_t value) { config_.WriteInteger(kGeneralSection, kTop, value); }
int32_t GeneralSettings::Left() const {
  return config_.ReadInteger(kGeneralSection, kLeft, kDefaultWindowPosition);
}
void GeneralSettings::SetLeft(int32_t value) {
  config_.WriteInteger(kGeneralSection, kLeft, value);
}
std::string GeneralSettings::LogFile() const {
  return InProgramFolder(programFolder_, Text(kLogFile));
}
bool GeneralSettings::CloseWhenDone() const {
  return config_.ReadBool(kGeneralSection, kCloseWhenDone, false);
}

std::string SectionSettings::RemoteFile() const { return Text(kRemoteFile); }
// Returned as written, unlike LogFile: WriteRunReport tests it for empty and then resolves it
// against the program folder itself.
std::string GeneralSettings::RunReport() const { return Text(general_key::kRunReport); }
int32_t GeneralSettings::RunReportMaxKiB() const {
  return Limit(general_key::kRunReportMaxKiB, general_default::kRunReportMaxKiB);
}
// Zero passes through because it has a meaning of its own for the callers, mostly "no limit". Only
// a missing or negative value gives the default: -5 becomes defaultValue, 0 stays 0 and 30 stays
// 30.
int32_t GeneralSettings::Limit(const char* key, int32_t defaultValue) const {
  const int32_t value = config_.ReadInteger(kGeneralSection, key, defaultValue);
  return value < 0 ? defaultValue : value;
}
int32_t GeneralSettings::BoxTimeout() const {
  return Limit(kBoxTimeout, general_default::kBoxTimeoutSeconds);
}
int32_t GeneralSettings::ProbeTimeout() const {
  return Limit(kProbeTimeout, general_default::kProbeTimeoutSeconds);
}
int32_t GeneralSettings::LogFileMaxKiB() const {
  return Limit(kLogFileMaxKiB, general_default::kLogFileMaxKiB);
}
// Does not use Limit, because a negative value here means no further tries instead of the default:
// -3 gives 0. Anything above kMostRetries is cut down to it.
int32_t GeneralSettings::Retries() const {
  const int32_t value = config_.ReadInteger(kGeneralSection, kRetries, general_default::kRetries);
  return value < 0                               ? 0
         : value > general_default::kMostRetries ? general_default::kMostRetries
                                                 : value;
}
// Negative values become 0, so a section that falls back on this one never receives -1, its own
// mark for "not set", as a rate.
int32_t GeneralSettings::MaxRate() const {
  const int32_t value = config_.ReadInteger(kGeneralSection, kMaxRate, 0);
  return value > 0 ? value : 0;
}
