// A stand-in for the 1C:Enterprise executable, for tests. It takes the batch command line
//   config /d<database folder> /n<user> /p<password> /@<parameter file>
// records what it received and then acts out the scenario the test left in the database folder.
//
// Record, beside the parameter file (in the database folder when there is none):
//   stand-in-1c.received   "tail=" the parameter string as received, "argc=" the number of
//                          arguments, one "arg=" line per argument, then "d=", "n=", "p=", "@="
//                          with the switch values; lines end in LF
//   stand-in-1c.prm        the parameter file's bytes as they were at the start
//
// Scenario: "<database folder>stand-in-1c.scenario", one command a line, run in order; a path
// that is not absolute is taken in the database folder:
//   log-line <text>        appends text and CR LF to the exchange log ("Output=" of the
//                          parameter file); the first write of a run creates the log anew
//   log-copy <path>        appends the bytes of a file to the exchange log
//   log-append <text>      appends text and CR LF to the exchange log, keeping what an earlier
//                          run left in it (a 1C that appends to its log)
//   log-replace <path>     puts a copy of the file in the exchange log's place as a new file
//                          (written beside it, then renamed over it)
//   hold <path>            holds the file (created when missing) until the program ends
//   touch <path>           creates an empty file
//   wait-for <ms> <path>   waits until the file exists, at most ms milliseconds
//   sleep <ms>             waits ms milliseconds
//   exit <code>            ends at once with the exit code
// Without a scenario file it records and ends with 0.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/loading/stand_in_os.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

void WriteAll(const std::string& path, const std::string& bytes, bool append) {
  std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  out << bytes;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

std::string FolderOf(const std::string& path) {
  size_t at = path.find_last_of("/\\");
  return at == std::string::npos ? std::string() : path.substr(0, at + 1);
}

// The value of a switch in the parameter string: from after " /x" to the next known switch.
std::string SwitchValue(const std::string& tail, const std::string& name) {
  size_t at = tail.find(" /" + name);
  if (at == std::string::npos) return {};
  at += 2 + name.size();
  size_t end = std::string::npos;
  for (const char* other : {" /d", " /n", " /p", " /@"}) {
    size_t next = tail.find(other, at);
    if (next < end) end = next;
  }
  return tail.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

struct Run {
  std::string db;
  std::string output;
  bool logStarted = false;

  std::string Resolve(const std::string& path) const {
    bool absolute = (!path.empty() && IsSeparator(path[0])) || (path.size() > 1 && path[1] == ':');
    return absolute ? path : db + path;
  }
  void AppendLog(const std::string& bytes) {
    if (output.empty()) return;
    WriteAll(output, bytes, logStarted);
    logStarted = true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::string tail = CommandTail(argc, argv);
  Run run;
  run.db = SwitchValue(tail, "d");
  const std::string parameters = SwitchValue(tail, "@");
  const std::string prm = parameters.empty() ? std::string() : ReadAll(parameters);

  std::string record = "tail=" + tail + "\nargc=" + std::to_string(argc - 1) + "\n";
  for (int i = 1; i < argc; ++i) record += std::string("arg=") + argv[i] + "\n";
  for (const char* name : {"d", "n", "p", "@"})
    record += std::string(name) + "=" + SwitchValue(tail, name) + "\n";
  const std::string recordFolder = parameters.empty() ? run.db : FolderOf(parameters);
  WriteAll(recordFolder + "stand-in-1c.received", record, false);
  if (!parameters.empty()) WriteAll(recordFolder + "stand-in-1c.prm", prm, false);

  std::istringstream prmLines(prm);
  for (std::string line; std::getline(prmLines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("Output=", 0) == 0) run.output = line.substr(7);
  }

  std::ifstream scenario(run.db + "stand-in-1c.scenario", std::ios::binary);
  for (std::string line; std::getline(scenario, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t blank = line.find(' ');
    const std::string command = line.substr(0, blank);
    std::string rest = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    long number = 0;
    if (command == "wait-for" || command == "sleep" || command == "exit") {
      size_t end = rest.find(' ');
      number = std::stol(rest.substr(0, end));
      rest = end == std::string::npos ? std::string() : rest.substr(end + 1);
    }
    if (command == "log-line") {
      run.AppendLog(rest + "\r\n");
    } else if (command == "log-append" && !run.output.empty()) {
      WriteAll(run.output, rest + "\r\n", true);
      run.logStarted = true;
    } else if (command == "log-replace" && !run.output.empty()) {
      WriteAll(run.output + ".new", ReadAll(run.Resolve(rest)), false);
      std::error_code ec;
      std::filesystem::rename(run.output + ".new", run.output, ec);
      if (ec) return 4;
      run.logStarted = true;
    } else if (command == "log-copy") {
      run.AppendLog(ReadAll(run.Resolve(rest)));
    } else if (command == "hold") {
      if (!HoldFile(run.Resolve(rest))) return 3;
    } else if (command == "touch") {
      WriteAll(run.Resolve(rest), "", true);
    } else if (command == "wait-for") {
      auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(number);
      while (!Exists(run.Resolve(rest)) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    } else if (command == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(number));
    } else if (command == "exit") {
      return static_cast<int>(number);
    }
  }
  return 0;
}
