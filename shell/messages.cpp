#include "shell/main_window.h"

// Placeholder until this part is built.
std::string TfMain::GetLocalMessage(const std::string& key) {
  return LanguageIni ? LanguageIni->ReadString(LangSection, key, "") : std::string();
}
