#include "shell/main_window.h"
#include "shell/message_keys.h"

std::string TfMain::GetLocalMessage(const std::string& key) {
  // Read from the file at every call, so a catalog edited while the program runs counts.
  if (!LanguageIni) return BuiltInFailureMessage(key);
  return LanguageIni->ReadString(LangSection, key, BuiltInFailureMessage(key));
}
