#pragma once
// TfMain: the main window and the program's only state holder. Every operation is a method of
// it; each method is defined in the folder of the subsystem that owns it. The program entry
// keeps the one instance as a local of its own and hands it to the window's events; nothing
// reaches it through a global.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dialer.h"
#include "platform/download_sink.h"
#include "platform/ftp_client.h"
#include "platform/icmp_echo.h"
#include "platform/message_box.h"
#include "platform/process.h"
#include "platform/profile_file.h"
#include "platform/regional.h"
#include "platform/window.h"
#include "shell/run_boxes.h"
#include "shell/run_report.h"
#include "shell/run_result.h"
#include "shell/section_settings.h"

// What the window is built from. Everything that reaches the OS or the GUI comes in here, so
// tests can put fakes in its place.
struct TfMainDeps {
  IMainWindow& window;
  IMessageBoxes& boxes;
  IDialer& dialer;
  IFtpClient& ftp;
  IIcmpEcho& icmp;
  IProcessRunner& processes;
  RegionalForms forms;
  std::string programPath;        // the executable's full path
  std::vector<std::string> args;  // command-line arguments after the program name
  // The waits before the retries of a login or download that the network broke, in order; the
  // last one again for any retry beyond them.
  std::vector<int> retryDelaysMs = {5000, 15000, 45000};
};

class TfMain : public IWindowEvents {
 public:
  explicit TfMain(const TfMainDeps& deps);
  ~TfMain() override;

  // Components, owned by the window.
  ITimer& PingTimer;
  IProgressBar& ProgressBar;
  IListBox& log;
  ILabel& StatusText;
  IFtpClient& IdFTP;
  ILabel& LastLoad;

  bool IsOnline = false;
  std::string PingHostName;
  std::vector<std::string> Sections;
  std::string CurrentSection;
  std::string PathTo1C;
  std::unique_ptr<TIniFile> ConfigIni;
  std::unique_ptr<TIniFile> LanguageIni;
  std::string LangSection;

  void FormCreate();                                    // shell/
  void ConnectTo(const std::string& entry, bool dial);  // connectivity/
  void PingTimerTimer();                                // connectivity/
  void CompareDateTime(const std::string& remotePath,
                       const std::string& localPath);  // retrieval/
  void DownloadFile(const std::string& remotePath,
                    const std::string& localPath);  // retrieval/
  void CheckFiles();                                // retrieval/
  // retrieval/: the current section's download failed for this reason: logged, recorded and
  // counted in the exit status.
  void DownloadFailed(const std::exception& error);
  void LoadFile(const std::string& localPackage);  // loading/
  bool Authorize();                                // retrieval/
  void UpdateProgram();                            // selfupdate/
  // True on a packaged install, whose updates come with the package; says so once per run.
  bool UpdatesComeWithThePackage();                        // selfupdate/
  void IdFTPWork(int64_t workCount);                       // retrieval/
  void IdFTPAfterGet();                                    // retrieval/
  void FormDestroy();                                      // shell/
  void logMouseMove();                                     // shell/
  void AddLog(const std::string& text);                    // shell/
  std::string GetLocalMessage(const std::string& key);     // shell/
  void EndForUnreadableConfig(const std::string& reason);  // shell/

  // Failure lines (shell/failure_lines.cpp). Every failure line names its section and says
  // why, in the catalog's words where the failure's kind has some, with the system's or the
  // server's own text after them; AddLog keeps the section's passwords out of every line.
  std::string FailureReason(const std::exception& error);
  std::string SectionLabel();  // SectionName, or the section's key when that is empty
  void LogSectionFailure(const char* messageKey, const std::string& reason);
  // The current section's passwords (SystemPassword, Password), never to be shown.
  std::vector<std::string> CurrentSecrets();
  // What this run did, for the run report (shell/run_record.cpp).
  SectionRunRecord& CurrentRecord();  // the record of CurrentSection, made on first use
  RunRecord FinishedRunRecord();      // the sections in file order, the end and the status now
  void WriteRunReport();              // [General] RunReport, once, at the end of the run
  void UploadRunReport();             // retrieval/: to [Report], at the end of the cycle

  // Views of the configuration; they read and write the file at each call. Operations on a
  // section take none as an argument: CurrentSettings() is the section CurrentSection names.
  // A view is bound to the file ConfigIni holds when it is made, so one is made for each use
  // rather than kept across a step that could bind another file.
  // Local paths come resolved against the program folder.
  SectionSettings Section(const std::string& name) {
    return SectionSettings(*ConfigIni, name, ProgramFolder());
  }
  SectionSettings CurrentSettings() { return Section(CurrentSection); }
  GeneralSettings General() { return GeneralSettings(*ConfigIni, ProgramFolder()); }

  // A close has been requested (the window's close, a signal, the end of the session): the
  // cycle begins nothing new.
  bool Closing();  // shell/

  // Runs an event handler the way the window framework does: an error that escapes it is shown
  // in the standard error box and the handler's remaining steps are skipped, and the run's
  // status notes an error box. Returns false when an error was shown.
  bool Dispatch(const std::function<void()>& handler);

  // IWindowEvents, each through Dispatch.
  void OnTimer() override;
  void OnLogMouseMove() override;

  const std::string& ProgramPath() const { return programPath_; }
  // The program folder, ending in the path separator.
  const std::string& ProgramFolder() const { return programFolder_; }
  IMainWindow& Window() { return window_; }
  // The run's boxes: logged, and answering themselves in an unattended run (shell/run_boxes.h).
  IMessageBoxes& Boxes() { return runBoxes_; }
  IDialer& Dialer() { return dialer_; }
  IIcmpEcho& Icmp() { return icmp_; }
  IProcessRunner& Processes() { return processes_; }
  const RegionalForms& Forms() const { return forms_; }
  const std::vector<std::string>& Args() const { return args_; }
  const std::vector<int>& RetryDelaysMs() const { return retryDelaysMs_; }

 private:
  IMainWindow& window_;
  RunBoxes runBoxes_;
  IDialer& dialer_;
  IIcmpEcho& icmp_;
  IProcessRunner& processes_;
  RegionalForms forms_;
  std::string programPath_;
  std::string programFolder_;
  std::vector<std::string> args_;
  std::vector<int> retryDelaysMs_;

 public:
  // Per-run bookkeeping of the subsystems (not part of the persisted state).
  bool pingPermissionLogged = false;   // connectivity/: "NoPingPermission" logged once
  bool packagedInstallLogged = false;  // selfupdate/: "UpdatesByPackage" logged once
  bool dialerMissingLogged = false;    // connectivity/: "NoDialer" logged once
  int64_t probeStartMs = -1;           // connectivity/: when the first probe went out
  bool cycleFinished = false;          // retrieval/: the cycle ran to its end, uninterrupted
  bool configUnreadable = false;       // shell/: the configuration could not be read at start
  int64_t lastRepaintTick = 0;         // retrieval/: throttles repaint during downloads
  // retrieval/: the packages the downloads replaced, let go once the run's configuration
  // writes are done (see IReplacedFile).
  std::vector<std::unique_ptr<IReplacedFile>> replacedPackages;
  RunStatus runStatus;  // every subsystem: the exit status of this run
  RunRecord runRecord;  // every subsystem: what this run did, for its report
  // retrieval/: why the current section's last login or download failed, when the network
  // broke it and trying again may mend it; empty otherwise.
  std::string retryReason;
};

// text with each non-empty secret replaced by "***" (shell/failure_lines.cpp says where).
std::string MaskSecrets(std::string text, const std::vector<std::string>& secrets);

// The standard error box's text: a full stop is added when the last character sorts after ".".
std::string ErrorBoxText(const std::string& message);
