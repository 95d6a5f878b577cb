#pragma once
// The keys of the message catalog, spelt once. Here in shell/ because the shell owns the
// catalog (GetLocalMessage); the texts themselves live in the file, and the program holds only
// the fallback texts of the keys added later.

#include <string>

// Beside the executable, always, whatever the command line says.
inline constexpr char kLanguageFileName[] = "language.ini";

namespace msg {
inline constexpr char kFormCaption[] = "FormCaption";
inline constexpr char kConnection[] = "connection";
inline constexpr char kConnected[] = "Connected";
inline constexpr char kNoPingPermission[] = "NoPingPermission";
inline constexpr char kCheckingFTPUserPassword[] = "CheckingFTPUserPassword";
inline constexpr char kFTPAuthorizeError[] = "FTPAuthorizeError";
inline constexpr char kCheckUpdates[] = "CheckUpdates";
inline constexpr char kNoUpdates[] = "NoUpdates";
inline constexpr char kNoAccessToUpdates[] = "NoAccessToUpdates";
inline constexpr char kDownloading[] = "Downloading";
inline constexpr char kFTPReceived[] = "FTPReceived";
inline constexpr char kFTPAllSize[] = "FTPAllSize";
inline constexpr char kErrorDownloading[] = "ErrorDownloading";
inline constexpr char kDownloadNotRecorded[] = "DownloadNotRecorded";
inline constexpr char kStartLoading[] = "StartLoading";
inline constexpr char kErrorStarting1C[] = "ErrorStarting1C";
inline constexpr char kEndLoading[] = "EndLoading";
inline constexpr char kSuccessLoading[] = "SuccessLoading";
inline constexpr char kMessageUpdateConfig1[] = "MessageUpdateConfig1";
inline constexpr char kMessageUpdateConfig2[] = "MessageUpdateConfig2";
inline constexpr char kMessageUpdateConfig3[] = "MessageUpdateConfig3";
inline constexpr char kUQLoadDataIn1C[] = "UQLoadDataIn1C";
inline constexpr char kUpdateRejected[] = "UpdateRejected";
// Keys added after the first catalogs shipped: a catalog without them gets the built-in text
// (BuiltInMessage), never an empty line.
inline constexpr char kGrantPingPermission[] = "GrantPingPermission";
inline constexpr char kProbeTimedOut[] = "ProbeTimedOut";
inline constexpr char kConfigUnreadable[] = "ConfigUnreadable";
inline constexpr char kBoxCountdown[] = "BoxCountdown";
inline constexpr char kBoxAnsweredItself[] = "BoxAnsweredItself";
inline constexpr char kRunClosedEarly[] = "RunClosedEarly";
inline constexpr char kFTPRate[] = "FTPRate";
inline constexpr char kFTPTimeLeft[] = "FTPTimeLeft";
inline constexpr char kRetryIn[] = "RetryIn";
inline constexpr char kResumingAt[] = "ResumingAt";
inline constexpr char kResumeRefused[] = "ResumeRefused";
inline constexpr char kPackageChanged[] = "PackageChanged";
inline constexpr char kSettingNotSet[] = "SettingNotSet";
inline constexpr char kUpdatesByPackage[] = "UpdatesByPackage";
inline constexpr char kNoDialer[] = "NoDialer";
inline constexpr char kStillRunning1C[] = "StillRunning1C";
inline constexpr char kSkippedOffline[] = "SkippedOffline";
// Failure lines and their reasons, added after the first catalogs shipped: a catalog without
// them gets the built-in text (BuiltInFailureMessage), never an empty line.
inline constexpr char kLoadFailed[] = "LoadFailed";
inline constexpr char kReportUploaded[] = "ReportUploaded";
inline constexpr char kReportNotUploaded[] = "ReportNotUploaded";
inline constexpr char kRunReportNotWritten[] = "RunReportNotWritten";
inline constexpr char kReasonTimedOut[] = "ReasonTimedOut";
inline constexpr char kReasonHostNotFound[] = "ReasonHostNotFound";
inline constexpr char kReasonConnectionRefused[] = "ReasonConnectionRefused";
inline constexpr char kReasonConnectionClosed[] = "ReasonConnectionClosed";
inline constexpr char kReasonLocalFile[] = "ReasonLocalFile";
inline constexpr char kReasonTlsNotSpoken[] = "ReasonTlsNotSpoken";
inline constexpr char kReasonTlsOldVersion[] = "ReasonTlsOldVersion";
inline constexpr char kReasonTlsUntrusted[] = "ReasonTlsUntrusted";
inline constexpr char kReasonTlsExpired[] = "ReasonTlsExpired";
inline constexpr char kReasonTlsHostName[] = "ReasonTlsHostName";
inline constexpr char kReasonTlsFingerprint[] = "ReasonTlsFingerprint";
inline constexpr char kReasonTlsRefused[] = "ReasonTlsRefused";
inline constexpr char kReasonNotChecked[] = "ReasonNotChecked";
inline constexpr char kReasonNoSuccessLine[] = "ReasonNoSuccessLine";
inline constexpr char kReasonExitCode[] = "ReasonExitCode";
inline constexpr char kReasonNotStarted[] = "ReasonNotStarted";
inline constexpr char kReasonNotConfirmed[] = "ReasonNotConfirmed";
inline constexpr char kReasonLockFiles[] = "ReasonLockFiles";
inline constexpr char kReasonLogUnreadable[] = "ReasonLogUnreadable";
inline constexpr char kReasonClosed[] = "ReasonClosed";
}  // namespace msg

// The English text of a key added after the first catalogs shipped; empty for every other key,
// whose missing text stays empty as it always was.
const char* BuiltInMessage(const std::string& key);

// The English text of a failure key above; empty for every other key.
const char* BuiltInFailureMessage(const std::string& key);
