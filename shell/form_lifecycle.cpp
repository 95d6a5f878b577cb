#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "retrieval/partial_download.h"
#include "selfupdate/signature_check.h"
#include "shell/command_line.h"
#include "shell/config_keys.h"
#include "shell/main_window.h"
#include "shell/message_keys.h"

namespace {

// A run that was killed (or lost its power) in the middle of a write or a download leaves its
// working files behind: a temporary copy of the configuration, passwords and all, and the
// partial download of a package or of a new release with its signature. A partial package
// whose record is sound stays for the next transfer to go on from; everything else is of no
// use to a later run and goes at start. Only the names the program itself gives such files
// are touched.
void RemoveLeftoversOfAnInterruptedRun(TIniFile& config, const std::vector<std::string>& sections,
                                       const std::string& programFolder) {
  config.RemoveLeftoverTempFiles();
  for (const std::string& section : sections) {
    if (section == kGeneralSection) continue;
    const std::string localPath = SectionSettings(config, section, programFolder).ToFile();
    if (localPath.empty()) continue;
    TidyPartialDownload(localPath);
    if (section == kAutoUpdateSection) RemoveFile(PartialDownloadPath(SignaturePath(localPath)));
  }
}

}  // namespace

// A configuration that cannot be read leaves nothing to do: the run says so in the log and on
// standard error (a scheduler keeps that), and ends. A window on a screen first shows the
// text in the error box, answering itself after the default time: with no configuration,
// nothing says whether anybody is there to read it.
void TfMain::EndForUnreadableConfig(const std::string& reason) {
  configUnreadable = true;
  runStatus.Note(RunResult::kConfigUnreadable);
  PingTimer.SetEnabled(false);
  const std::string line = GetLocalMessage(msg::kConfigUnreadable) + " " +
                           FullPathName(ConfigIni->FileName()) + ": " + reason;
  AddLog(line);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  if (!Window().Screenless()) {
    BoxWait wait;
    wait.seconds = general_default::kBoxTimeoutSeconds;
    Boxes().ShowError(ErrorBoxText(line), wait);
  }
  Window().Close();
}

void TfMain::FormCreate() {
  runRecord.start = UtcIsoNow();
  ConfigIni = std::make_unique<TIniFile>(ProgramFolder() + kConfigFileName, Forms());
  LanguageIni = std::make_unique<TIniFile>(ProgramFolder() + kLanguageFileName, Forms());
  // The argument is appended as it stands: it names a file relative to the program folder.
  if (!Args().empty()) ConfigIni = std::make_unique<TIniFile>(ProgramFolder() + Args()[0], Forms());
  LangSection = General().Language();
  Window().SetCaption(GetLocalMessage(msg::kFormCaption) + std::string(16, ' ') + kProgramVersion);
  std::string reason;
  if (!CanReadFile(ConfigIni->FileName(), reason)) return EndForUnreadableConfig(reason);
  ConnectTo(General().ConnectTo(), true);
  PingHostName = General().PingHost();
  PathTo1C = General().PathTo1Cexe();
  Window().SetTop(General().Top());
  Window().SetLeft(General().Left());
  Sections = ConfigIni->ReadSections();
  RemoveLeftoversOfAnInterruptedRun(*ConfigIni, Sections, ProgramFolder());
}

void TfMain::FormDestroy() {
  // Only a close request ends the message loop; a FormDestroy without one is a test's.
  if (!cycleFinished && Window().Terminated()) {
    // Said only where no more serious failure has explained the early end already.
    const RunResult before = runStatus.Result();
    if (before == RunResult::kSuccess || before > RunResult::kClosedEarly)
      AddLog(GetLocalMessage(msg::kRunClosedEarly));
    runStatus.Note(RunResult::kClosedEarly);
  }
  // FormCreate never got as far as binding the file; or the file could not be read, and a
  // configuration made of the window's position alone would let the next run go on defaults
  // without a word.
  if (!ConfigIni || configUnreadable) return;
  // The entry is read again: the file may have been edited while the program ran.
  ConnectTo(General().ConnectTo(), false);
  General().SetTop(Window().Top());
  General().SetLeft(Window().Left());
  // Last, so that it tells how the run ended.
  WriteRunReport();
  // After the last write of the run: see IReplacedFile.
  replacedPackages.clear();
}
