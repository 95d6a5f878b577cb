/*
 * Turns a message key into the text the user sees. GetLocalMessage asks the language file first,
 * in the section LangSection names, and offers the built-in English as the default. BuiltInMessage
 * looks in the table here, then in the failure table, and ends with an empty string when neither
 * has the key.
 */
#include <cstring>

#include "shell/main_window.h"
#include "shell/message_keys.h"

namespace {

// The unnamed namespace keeps this type apart from the one of the same name in
// shell/failure_messages.cpp, so either can gain a field without touching the other.
struct BuiltIn {
  const char* key;
  const char* text;
};

// Catalogs written before these keys existed lack them; these texts stand in.
constexpr BuiltIn kBuiltIn[] = {
    {msg::kGrantPingPermission,
     "To grant it: AmbientCapabilities=CAP_NET_RAW in the program's systemd unit, or let the "
     "user's group send echo requests: sysctl -w net.ipv4.ping_group_range=\"GID GID\" (the "
     "group's number; keep it in /etc/sysctl.d/)."},
    {msg::kProbeTimedOut, "The network check got no answer in time, the run ends:"},
    {msg::kConfigUnreadable, "The configuration file cannot be read, nothing is done:"},
    {msg::kBoxCountdown, "Nobody answers this box: it answers itself in %d s."},
    {msg::kBoxAnsweredItself, "Nobody answered the box in time; it answered itself:"},
    {msg::kRunClosedEarly, "The run was ended by a close request before its cycle finished."},
    {msg::kFTPRate, "KiB/s"},
    {msg::kFTPTimeLeft, "time left"},
    {msg::kRetryIn, "The network broke the exchange, trying again:"},
    {msg::kResumingAt, "Download resumed after the bytes already received:"},
    {msg::kResumeRefused, "The server cannot resume the download, it starts from the beginning:"},
    {msg::kPackageChanged,
     "The package changed on the server while it was being received; the previous one stays, "
     "the new one is fetched next time:"},
    {msg::kSettingNotSet, "Not set in the configuration, fill in:"},
    {msg::kUpdatesByPackage,
     "Installed from a system package: new versions come with the package, [AutoUpdate] is "
     "skipped"},
    {msg::kNoDialer, "The dial-up program was not found, ConnectTo is not dialled:"},
    {msg::kStillRunning1C,
     "The program ended while 1C:Enterprise was still running; the package stays due for "
     "loading:"},
    {msg::kSkippedOffline, "Skipped, the network is considered down:"},
};

}  // namespace

const char* BuiltInMessage(const std::string& key) {
  for (const BuiltIn& entry : kBuiltIn)
    if (key == entry.key) return entry.text;
  // The failure lines' keys have a table of their own (shell/failure_messages.cpp).
  return BuiltInFailureMessage(key);
}

std::string TfMain::GetLocalMessage(const std::string& key) {
  // Read from the file at every call, so a catalog edited while the program runs counts.
  if (!LanguageIni) return BuiltInMessage(key);
  // The default is looked up on every call, even when the catalog has the key. For a key in
  // neither table it is empty, and an empty result makes FailureReason fall back on the error's
  // own text.
  return LanguageIni->ReadString(LangSection, key, BuiltInMessage(key));
}
