/*
 * Holds the English fallback texts for failure lines and their reasons and finds one by its
 * catalog key. BuiltInMessage turns here for a key its own table lacks, so the text becomes the
 * default that GetLocalMessage hands to the language file. FailureReason then puts the error's own
 * detail after it in brackets.
 */
#include "shell/message_keys.h"

// The built-in texts of the failure lines and their reasons (keys in shell/message_keys.h).

namespace {

struct BuiltIn {
  const char* key;
  const char* text;
};

// A headline ends in a colon because LogSectionFailure adds the section's label, another colon and
// the reason. With kLoadFailed and a section that has no SectionName, the line reads "Data not
// loaded: [Name]: no answer in time (detail)".
constexpr BuiltIn kFailureTexts[] = {
    {msg::kLoadFailed, "Data not loaded:"},
    {msg::kReportUploaded, "Run report uploaded:"},
    {msg::kReportNotUploaded, "Run report not uploaded:"},
    {msg::kRunReportNotWritten, "Run report not written:"},
    {msg::kReasonTimedOut, "no answer in time"},
    {msg::kReasonHostNotFound, "the server's name is not known: check RemoteSystem"},
    {msg::kReasonConnectionRefused,
     "nothing answers at the server's address and port: check RemoteSystem"},
    {msg::kReasonConnectionClosed, "the server closed the connection"},
    {msg::kReasonLocalFile, "the local file cannot be written"},
    {msg::kReasonTlsNotSpoken, "the server does not speak TLS on this port: check Security"},
    {msg::kReasonTlsOldVersion,
     "the server offers only TLS 1.1 or older: it needs TLS 1.2 or newer"},
    {msg::kReasonTlsUntrusted,
     "the server's certificate is not trusted: install its authority on this computer or pin it in "
     "ServerCertificate"},
    {msg::kReasonTlsExpired, "the server's certificate has expired: the server needs a new one"},
    {msg::kReasonTlsHostName, "the server's certificate is for another name: check RemoteSystem"},
    {msg::kReasonTlsFingerprint,
     "the server's certificate is not the one in ServerCertificate: check ServerCertificate"},
    {msg::kReasonTlsRefused, "the server refuses TLS: check Security"},
    {msg::kReasonNotChecked, "not checked: a login earlier in this run failed"},
    {msg::kReasonNoSuccessLine, "1C:Enterprise's exchange log has no line of success"},
    {msg::kReasonExitCode, "1C:Enterprise ended with exit code"},
    {msg::kReasonNotStarted, "1C:Enterprise could not be started"},
    {msg::kReasonNotConfirmed, "the load was not confirmed"},
    {msg::kReasonLockFiles, "the database's lock files could not be deleted"},
    {msg::kReasonLogUnreadable, "1C:Enterprise's exchange log cannot be read"},
    {msg::kReasonClosed, "the run was ended by a close request"},
};

}  // namespace

// The key must match exactly, case included. An unknown key gives an empty string, never null,
// since GetLocalMessage may build a std::string from the result.
const char* BuiltInFailureMessage(const std::string& key) {
  for (const BuiltIn& entry : kFailureTexts)
    if (key == entry.key) return entry.text;
  return "";
}
