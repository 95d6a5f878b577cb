#include "platform/profile_file.h"
#include <utility>

// Placeholder until this part is built.
TIniFile::TIniFile(std::string fileName, RegionalForms forms)
    : fileName_(std::move(fileName)), forms_(std::move(forms)) {}
std::string TIniFile::ReadString(const std::string&, const std::string&, const std::string& d) const { return d; }
int32_t TIniFile::ReadInteger(const std::string&, const std::string&, int32_t d) const { return d; }
bool TIniFile::ReadBool(const std::string&, const std::string&, bool d) const { return d; }
TDateTime TIniFile::ReadDateTime(const std::string&, const std::string&, TDateTime d) const { return d; }
std::vector<std::string> TIniFile::ReadSections() const { return {}; }
void TIniFile::WriteString(const std::string&, const std::string&, const std::string&) {}
void TIniFile::WriteInteger(const std::string&, const std::string&, int32_t) {}
void TIniFile::WriteBool(const std::string&, const std::string&, bool) {}
void TIniFile::WriteDateTime(const std::string&, const std::string&, TDateTime) {}
