/*
 * Decides from the arguments whether a run starts, and prepares the text and exit status when it
 * does not. ParseCommandLine sorts the first argument into an action, and CommandLineAnswerFor
 * turns that into an answer, an empty one meaning that the run goes on. Nothing is printed here;
 * the answer tells the caller which stream to use.
 */
#include "shell/command_line.h"

#include "shell/config_keys.h"

// The macro must expand to a string literal, since it initialises a char array.
const char kProgramVersion[] = EA_PROGRAM_VERSION;

CommandLineAction ParseCommandLine(const std::vector<std::string>& args) {
  if (args.empty()) return CommandLineAction::kRun;
  // Only the first argument means anything; the ones after it are ignored, as they always were.
  const std::string& first = args[0];
  // Compared exactly: "--Help" ends as kBad, while "/help" has no dash and passes for a
  // configuration name.
  if (first == "--help" || first == "-h" || first == "/?") return CommandLineAction::kHelp;
  if (first == "--version") return CommandLineAction::kVersion;
  // A configuration file named "-x" would be taken for a mistyped option by every reader of a
  // scheduler's command line; it can still be given as "./-x".
  if (!first.empty() && first[0] == '-') return CommandLineAction::kBad;
  return CommandLineAction::kRun;
}

// The exit codes are spelt out in the text, so a change to RunResult has to be repeated here.
std::string UsageText(const std::string& programName) {
  return "Usage: " + programName +
         " [CONFIG]\n"
         "Downloads the exchange packages of the sections of CONFIG and loads them through\n"
         "1C:Enterprise. CONFIG is a file name relative to the program folder; without one, " +
         kConfigFileName +
         " there.\n"
         "  --help, -h, /?  show this text\n"
         "  --version       show the version\n"
         "The exit status tells how the run went: 0 success, 2 bad command line,\n"
         "3 configuration unreadable, 4 network not reached, 5 error box, 6 load failed,\n"
         "7 login or download failed, 8 self-update failed, 9 closed early,\n"
         "10 report upload failed (the smallest non-zero code is the most serious).\n";
}

std::string VersionText(const std::string& programName) {
  return programName + " " + kProgramVersion + "\n";
}

std::optional<CommandLineAnswer> CommandLineAnswerFor(const std::vector<std::string>& args,
                                                      const std::string& programName) {
  switch (ParseCommandLine(args)) {
    case CommandLineAction::kRun:
      return std::nullopt;
    case CommandLineAction::kHelp:
      return CommandLineAnswer{UsageText(programName), false, RunResult::kSuccess};
    case CommandLineAction::kVersion:
      return CommandLineAnswer{VersionText(programName), false, RunResult::kSuccess};
    case CommandLineAction::kBad:
      // args[0] exists here, since an empty list gives kRun.
      return CommandLineAnswer{"Unknown option \"" + args[0] + "\".\n" + UsageText(programName),
                               true, RunResult::kBadCommandLine};
  }
  return std::nullopt;
}
