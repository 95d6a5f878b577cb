#pragma once
// The names the configuration file is known by, spelt once. Here in shell/ because the shell
// binds the file and every subsystem reads it through the shell's window.
//
// Key lookups ignore letter case (the file format does), so these spellings matter only for
// what the program writes and for the reader of the code; the two special section names are
// different: the cycle compares them exactly.

// Beside the executable, unless the command line names another file.
inline constexpr char kConfigFileName[] = "config.ini";

// Sections with a meaning of their own. Compared exactly, letter case included: "[general]"
// is an exchange section to the cycle.
inline constexpr char kGeneralSection[] = "General";
inline constexpr char kAutoUpdateSection[] = "AutoUpdate";
// Where the run report goes at the end of each cycle: the login keys of a section and
// RemoteFile. No exchange section: neither pass of the cycle takes it.
inline constexpr char kReportSection[] = "Report";

// Keys of [General].
namespace general_key {
inline constexpr char kLanguage[] = "Language";
inline constexpr char kConnectTo[] = "ConnectTo";
inline constexpr char kPingHost[] = "PingHost";
inline constexpr char kPathTo1Cexe[] = "PathTo1Cexe";
inline constexpr char kTop[] = "Top";
inline constexpr char kLeft[] = "Left";
inline constexpr char kLogFile[] = "LogFile";
inline constexpr char kCloseWhenDone[] = "CloseWhenDone";
inline constexpr char kRunReport[] = "RunReport";              // file name in the program folder
inline constexpr char kRunReportMaxKiB[] = "RunReportMaxKiB";  // its size kept below this
inline constexpr char kBoxTimeout[] = "BoxTimeout";
inline constexpr char kProbeTimeout[] = "ProbeTimeout";
inline constexpr char kLogFileMaxKiB[] = "LogFileMaxKiB";
inline constexpr char kRetries[] = "Retries";
// Also a key of every other section, whose own value wins there.
inline constexpr char kMaxRate[] = "MaxRate";
}  // namespace general_key

// Their defaults. A box of an unattended run answers itself after two minutes; the probe gives
// the line a quarter of an hour to come up; LogFile starts anew past 10 MiB; a login or
// download that the network broke is tried three times more, and never more than ten (each
// retry waits up to 45 s, and a run must stay bounded); the run report keeps its last MiB.
namespace general_default {
inline constexpr int kBoxTimeoutSeconds = 120;
inline constexpr int kProbeTimeoutSeconds = 900;
inline constexpr int kLogFileMaxKiB = 10240;
inline constexpr int kRunReportMaxKiB = 1024;
inline constexpr int kRetries = 3;
inline constexpr int kMostRetries = 10;
}  // namespace general_default

// Keys of every other section: the exchange sections and [AutoUpdate].
namespace section_key {
inline constexpr char kSectionName[] = "SectionName";
inline constexpr char kRemoteSystem[] = "RemoteSystem";
inline constexpr char kSystemUser[] = "SystemUser";
inline constexpr char kSystemPassword[] = "SystemPassword";
inline constexpr char kFromFile[] = "FromFile";
inline constexpr char kToFile[] = "ToFile";
inline constexpr char kLastDownLoaded[] = "LastDownLoaded";
inline constexpr char kNeedLoad[] = "NeedLoad";
inline constexpr char kPauseAfterDownload[] = "PauseAfterDownload";
inline constexpr char kMaxDataFileSize[] = "MaxDataFileSize";
inline constexpr char kPathToDB[] = "PathToDB";
inline constexpr char kUser[] = "User";
inline constexpr char kPassword[] = "Password";
inline constexpr char kPublicKey[] = "PublicKey";  // [AutoUpdate] only
inline constexpr char kPassive[] = "Passive";
inline constexpr char kSecurity[] = "Security";
inline constexpr char kServerCertificate[] = "ServerCertificate";
inline constexpr char kRemoteFile[] = "RemoteFile";  // [Report] only: where the report goes
using general_key::kMaxRate;
}  // namespace section_key
