#pragma once
// The program's command line: one optional argument, the configuration file's name relative to
// the program folder. The few options are read before anything else is made, so that asking
// for help never opens a window or touches a file.

#include <optional>
#include <string>
#include <vector>

#include "shell/run_result.h"

// The version the program reports (--version), shows in its caption and names in its run
// report: the one the project is built as.
extern const char kProgramVersion[];

enum class CommandLineAction {
  kRun,      // go on: the arguments name the configuration (or none)
  kHelp,     // --help, -h, /?: print the usage, end with success
  kVersion,  // --version: print the version, end with success
  kBad,      // another argument starting with '-': print the usage, end with kBadCommandLine
};

CommandLineAction ParseCommandLine(const std::vector<std::string>& args);

// The short usage; programName as the user types it.
std::string UsageText(const std::string& programName);
// "<programName> <version>".
std::string VersionText(const std::string& programName);

// What a command line that ends the run before it starts is answered with.
struct CommandLineAnswer {
  std::string text;
  bool toErrors;     // for standard error rather than standard output
  RunResult status;  // the exit status
};

// The answer to args, or none for a command line that starts a run. Both front ends print it
// as their system prints for the one who started them.
std::optional<CommandLineAnswer> CommandLineAnswerFor(const std::vector<std::string>& args,
                                                      const std::string& programName);
