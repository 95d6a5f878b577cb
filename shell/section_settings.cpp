#include "shell/section_settings.h"

#include "shell/config_keys.h"

namespace {
// Used when [General] has no Language key; a key that is present but empty stays empty.
const char kDefaultLanguage[] = "ua";
constexpr int32_t kDefaultWindowPosition = 100;
}  // namespace

using namespace section_key;

std::string SectionSettings::SectionName() const {
  return config_.ReadString(name_, kSectionName, "");
}
std::string SectionSettings::RemoteSystem() const {
  return config_.ReadString(name_, kRemoteSystem, "");
}
std::string SectionSettings::SystemUser() const {
  return config_.ReadString(name_, kSystemUser, "");
}
std::string SectionSettings::SystemPassword() const {
  return config_.ReadString(name_, kSystemPassword, "");
}
std::string SectionSettings::FromFile() const { return config_.ReadString(name_, kFromFile, ""); }
std::string SectionSettings::ToFile() const { return config_.ReadString(name_, kToFile, ""); }
TDateTime SectionSettings::LastDownLoaded() const {
  return config_.ReadDateTime(name_, kLastDownLoaded, 0);
}
void SectionSettings::SetLastDownLoaded(TDateTime value) {
  config_.WriteDateTime(name_, kLastDownLoaded, value);
}
bool SectionSettings::NeedLoad() const { return config_.ReadBool(name_, kNeedLoad, false); }
void SectionSettings::SetNeedLoad(bool value) { config_.WriteBool(name_, kNeedLoad, value); }
bool SectionSettings::PauseAfterDownload() const {
  return config_.ReadBool(name_, kPauseAfterDownload, false);
}
int32_t SectionSettings::MaxDataFileSize() const {
  return config_.ReadInteger(name_, kMaxDataFileSize, 0);
}
std::string SectionSettings::PathToDB() const { return config_.ReadString(name_, kPathToDB, ""); }
std::string SectionSettings::User() const { return config_.ReadString(name_, kUser, ""); }
std::string SectionSettings::Password() const { return config_.ReadString(name_, kPassword, ""); }
std::string SectionSettings::PublicKey() const { return config_.ReadString(name_, kPublicKey, ""); }

using namespace general_key;

std::string GeneralSettings::Language() const {
  return config_.ReadString(kGeneralSection, kLanguage, kDefaultLanguage);
}
std::string GeneralSettings::ConnectTo() const {
  return config_.ReadString(kGeneralSection, kConnectTo, "");
}
std::string GeneralSettings::PingHost() const {
  return config_.ReadString(kGeneralSection, kPingHost, "");
}
std::string GeneralSettings::PathTo1Cexe() const {
  return config_.ReadString(kGeneralSection, kPathTo1Cexe, "");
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
  return config_.ReadString(kGeneralSection, kLogFile, "");
}
bool GeneralSettings::CloseWhenDone() const {
  return config_.ReadBool(kGeneralSection, kCloseWhenDone, false);
}
