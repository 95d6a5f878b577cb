#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "loading/exchange_log.h"
#include "loading/u2.h"
#include "platform/program_path.h"
#include "shell/config_keys.h"
#include "shell/main_window.h"
#include "shell/message_keys.h"

namespace {

// 1C's own files, below the database folder.
const char kSyslogFolder[] = "syslog";
const char kParameterFileName[] = "distrib.prm";
const char kExchangeLogFileName[] = "distrib.log";

const char kSuccessMarker[] = "Distr;DistUplSuc;1";
const char kStatusMarker[] = "Distr;DistUplStatus;2;";
const char kEchoPrefix[] = "        [+1C]";

// The database folder ready for file names to be appended. Without a separator the names
// would be glued to the folder's own name (D:\Base -> D:\Basesyslog...). An empty folder
// stays empty rather than turning into the root of the file system.
std::string DatabaseFolder(std::string path) {
  const char separator = PathSeparator();
  if (!path.empty() && path.back() != separator) path += separator;
  return path;
}

// Created anew, whole. The error names the path and the system's reason; it carries nothing of
// the command line.
void WriteTextLines(const std::string& path, const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  const auto closer = [](std::FILE* f) { std::fclose(f); };
  std::unique_ptr<std::FILE, decltype(closer)> file(std::fopen(path.c_str(), "wb"), closer);
  if (!file) {
    throw std::runtime_error("Cannot create file \"" + path + "\". " + std::strerror(errno));
  }
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
  int savedErrno = errno;
  // The close writes out what the library still buffers: its failure is a failed write.
  if (std::fclose(file.release()) != 0 && written) {
    written = false;
    savedErrno = errno;
  }
  if (!written) {
    throw std::runtime_error("Cannot write file \"" + path + "\". " + std::strerror(savedErrno));
  }
}

}  // namespace

void TfMain::LoadFile(const std::string& localPackage) {
  // Every way out without a load says so, with the section and the reason.
  const auto notLoaded = [this](const std::string& reason) {
    LogSectionFailure(msg::kLoadFailed, reason);
    CurrentRecord().load = "failed";
    CurrentRecord().loadReason = MaskSecrets(reason, CurrentSecrets());
  };
  // Without the executable or the database folder there is nothing to start 1C with: say which
  // key of which section to fill in, rather than let an empty path reach the lock sweep (the
  // root of the file system), the parameter file or the start of a program.
  bool settingMissing = false;
  const auto requireSetting = [&](const std::string& value, const std::string& section,
                                  const char* key) {
    if (!value.empty()) return;
    AddLog(GetLocalMessage(msg::kSettingNotSet) + " [" + section + "] " + key);
    settingMissing = true;
  };
  requireSetting(PathTo1C, kGeneralSection, general_key::kPathTo1Cexe);
  requireSetting(CurrentSettings().PathToDB(), CurrentSection, section_key::kPathToDB);
  if (settingMissing) {
    CurrentRecord().load = "failed";
    CurrentRecord().loadReason = GetLocalMessage(msg::kSettingNotSet);
    runStatus.Note(RunResult::kLoadFailed);
    return;
  }

  const int32_t maxDataFileSize = CurrentSettings().MaxDataFileSize();
  const bool exclusive =
      NeedsExclusiveDatabase(GetArchiveKind(localPackage, maxDataFileSize, Boxes()));

  const std::string prompt = GetLocalMessage(msg::kMessageUpdateConfig1) + '\r' +
                             GetLocalMessage(msg::kMessageUpdateConfig2) + ' ' +
                             CurrentSettings().SectionName() + '\r' +
                             GetLocalMessage(msg::kMessageUpdateConfig3);

  if (exclusive && !DeleteLockFiles(CurrentSettings().PathToDB())) {
    for (;;) {
      if (!Boxes().AskRetry(prompt)) {
        notLoaded(GetLocalMessage(msg::kReasonLockFiles));
        if (!Closing()) runStatus.Note(RunResult::kLoadFailed);
        return;
      }
      // Read again: the user may have corrected the configuration meanwhile.
      if (DeleteLockFiles(CurrentSettings().PathToDB())) break;
    }
  }

  // A box of this run (the unreadable-package one) may have given way to a close request: 1C
  // is not started after one, and the section stays due for the next run.
  if (Closing()) {
    notLoaded(GetLocalMessage(msg::kReasonClosed));
    return;
  }

  const std::string db = DatabaseFolder(CurrentSettings().PathToDB());
  const std::string syslog = db + kSyslogFolder + PathSeparator();
  const std::string logPath = syslog + kExchangeLogFileName;
  const std::string parameterPath = syslog + kParameterFileName;

  WriteTextLines(parameterPath, {
                                    "[General]",
                                    "Quit=1",
                                    "AutoExchange=1",
                                    "Output=" + logPath,
                                    "[AutoExchange]",
                                    std::string("SharedMode=") + (exclusive ? "0" : "1"),
                                    "ReadFrom=*",
                                    "",
                                });

  // The password goes to 1C's command line and nowhere else.
  const std::vector<std::string> args{
      "config",
      "/d" + db,
      "/n" + CurrentSettings().User(),
      "/p" + CurrentSettings().Password(),
      "/@" + parameterPath,
  };

  // A success line that an earlier load left in the log must not count for this one.
  const EarlierLog earlier = TakeEarlierLog(logPath);

  AddLog(GetLocalMessage(msg::kStartLoading));
  std::unique_ptr<IProcess> process = Processes().Start(PathTo1C, args);
  if (process && !process->StartError().empty()) {
    AddLog(GetLocalMessage(msg::kErrorStarting1C) + " " + PathTo1C + ": " + process->StartError());
    notLoaded(GetLocalMessage(msg::kReasonNotStarted) + ": " + process->StartError());
    runStatus.Note(RunResult::kLoadFailed);
    return;
  }

  // Woken by 1C's end itself, or by a close request. 1C is never ended by this program: it may
  // be writing the database. After a close the program stops waiting and ends; the section
  // stays due, and the next run loads the package again.
  if (process && !process->WaitForEnd()) {
    AddLog(GetLocalMessage(msg::kStillRunning1C) + " " + CurrentSettings().SectionName());
    notLoaded(GetLocalMessage(msg::kReasonClosed));
    return;
  }

  AddLog(GetLocalMessage(msg::kEndLoading));

  // Whatever goes wrong while reading the result is no reason to stop the cycle: the section
  // simply stays due for loading.
  bool loaded = false;
  const auto noteUnlessLoaded = [this, &loaded] {
    if (!loaded) runStatus.Note(RunResult::kLoadFailed);
  };
  try {
    std::string text;
    if (!ReadWhatThisRunWrote(logPath, earlier, text)) {
      notLoaded(GetLocalMessage(msg::kReasonLogUnreadable) + ": " + logPath);
      return noteUnlessLoaded();
    }
    const std::vector<std::string> lines = SplitLines(text);
    for (const std::string& line : lines) {
      if (line.find(kSuccessMarker) == std::string::npos) continue;
      CurrentSettings().SetNeedLoad(false);
      loaded = true;
      CurrentRecord().load = "loaded";
      CurrentRecord().loadReason.clear();
      AddLog(GetLocalMessage(msg::kSuccessLoading) + " " + CurrentSettings().SectionName());
    }
    if (CurrentSettings().NeedLoad()) {
      for (const std::string& line : lines) {
        if (line.find(kStatusMarker) == std::string::npos) {
          AddLog(kEchoPrefix + ShownLogLine(line));
        }
      }
    }
    if (!loaded) {
      const int exitCode = process ? process->ExitCode() : -1;
      if (exitCode > 0)
        notLoaded(GetLocalMessage(msg::kReasonExitCode) + " " + std::to_string(exitCode));
      else
        notLoaded(GetLocalMessage(msg::kReasonNoSuccessLine));
    }
  } catch (const std::exception& error) {
    notLoaded(FailureReason(error));
  }
  noteUnlessLoaded();
}
