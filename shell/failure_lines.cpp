#include <string>
#include <vector>

#include "platform/close_request.h"
#include "platform/failure.h"
#include "shell/config_keys.h"
#include "shell/main_window.h"
#include "shell/message_keys.h"

namespace {

// The catalog's words for a kind of failure; none where the failure's own text says it best
// (a server's reply, a short transfer).
const char* MessageOfKind(FailureKind kind) {
  switch (kind) {
    case FailureKind::kTimedOut:
      return msg::kReasonTimedOut;
    case FailureKind::kHostNotFound:
      return msg::kReasonHostNotFound;
    case FailureKind::kConnectionRefused:
      return msg::kReasonConnectionRefused;
    case FailureKind::kConnectionClosed:
      return msg::kReasonConnectionClosed;
    case FailureKind::kLocalFile:
      return msg::kReasonLocalFile;
    case FailureKind::kTlsNotSpoken:
      return msg::kReasonTlsNotSpoken;
    case FailureKind::kTlsOldVersion:
      return msg::kReasonTlsOldVersion;
    case FailureKind::kTlsUntrusted:
      return msg::kReasonTlsUntrusted;
    case FailureKind::kTlsExpired:
      return msg::kReasonTlsExpired;
    case FailureKind::kTlsHostName:
      return msg::kReasonTlsHostName;
    case FailureKind::kTlsFingerprint:
      return msg::kReasonTlsFingerprint;
    case FailureKind::kTlsRefused:
      return msg::kReasonTlsRefused;
    default:
      return nullptr;
  }
}

}  // namespace

std::string TfMain::FailureReason(const std::exception& error) {
  // A wait given up for a close request: nothing failed, and the line must not send anyone
  // looking at the network.
  if (dynamic_cast<const ClosedError*>(&error) != nullptr)
    return GetLocalMessage(msg::kReasonClosed);
  std::string detail = error.what();
  const auto* failure = dynamic_cast<const PlatformFailure*>(&error);
  const char* key = failure != nullptr ? MessageOfKind(failure->Kind()) : nullptr;
  if (key == nullptr) return detail;
  const std::string words = GetLocalMessage(key);
  return words.empty() ? detail : words + " (" + detail + ")";
}

std::string TfMain::SectionLabel() {
  const std::string name = CurrentSettings().SectionName();
  return name.empty() ? "[" + CurrentSection + "]" : name;
}

void TfMain::LogSectionFailure(const char* messageKey, const std::string& reason) {
  AddLog(GetLocalMessage(messageKey) + " " + SectionLabel() + ": " + reason);
}

namespace {

bool IsWordCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

// A secret of kMaskedAnywhere characters or more is masked wherever it stands, glued to other
// letters too ("/psecret" in a command line). A shorter one only where it stands on its own:
// it would eat the letters of every word it happens to be part of, and a server that repeats
// a password repeats it whole.
std::string MaskSecrets(std::string text, const std::vector<std::string>& secrets) {
  constexpr size_t kMaskedAnywhere = 4;
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    const bool anywhere = secret.size() >= kMaskedAnywhere;
    size_t at = text.find(secret);
    while (at != std::string::npos) {
      const size_t end = at + secret.size();
      const bool alone =
          (at == 0 || !IsWordCharacter(text[at - 1]) || !IsWordCharacter(secret.front())) &&
          (end == text.size() || !IsWordCharacter(text[end]) || !IsWordCharacter(secret.back()));
      if (anywhere || alone) {
        text.replace(at, secret.size(), "***");
        at = text.find(secret, at + 3);
      } else {
        at = text.find(secret, at + 1);
      }
    }
  }
  return text;
}

std::vector<std::string> TfMain::CurrentSecrets() {
  if (!ConfigIni || CurrentSection.empty() || CurrentSection == kGeneralSection) return {};
  const SectionSettings section = CurrentSettings();
  return {section.SystemPassword(), section.Password()};
}
