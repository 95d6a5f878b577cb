#include "platform/replacement_script.h"

#include <windows.h>

#include <cstdio>
#include <stdexcept>

namespace {

// The command interpreter expands %...% even inside double quotes; a literal % is %%.
std::string Quoted(const std::string& path) {
  std::string text = "\"";
  for (char c : path) {
    text += c;
    if (c == '%') text += '%';
  }
  return text + "\"";
}

// About one second: the second echo to the loopback address is sent a second after the first.
const char kPause[] = "ping -n 2 127.0.0.1 >nul";

}  // namespace

std::string ReplacementScriptPath(const std::string& exePath) {
  // The extension is the part of the file name from its last dot; a dot in a folder name is not.
  const size_t nameStart = exePath.find_last_of("\\/:");
  const size_t dot = exePath.rfind('.');
  if (dot == std::string::npos || (nameStart != std::string::npos && dot < nameStart))
    return exePath + ".cmd";
  return exePath.substr(0, dot) + ".cmd";
}

void WriteReplacementScript(const std::string& scriptPath, const std::string& exePath,
                            unsigned long /*processId: the erase itself waits for the exit*/) {
  const std::string exe = Quoted(exePath);
  const std::string old = Quoted(exePath + ".old");
  // The running program's file cannot be erased, so erasing the backup taken from it waits for
  // the exit. The old executable is only ever moved, never erased before a good copy, so a
  // failed copy (a full disk) leaves the old program in place.
  const std::string lines[] = {
      ":1",
      "move /y " + exe + " " + old,
      std::string("If exist ") + exe + " (" + kPause + " & Goto 1)",
      "copy " + Quoted(exePath + ".updated") + " " + exe,
      // A separate test of the exit code: not every interpreter honours "||" after copy.
      "If errorlevel 1 (move /y " + old + " " + exe + " & Goto 3)",
      ":2",
      "Erase " + old,
      std::string("If exist ") + old + " (" + kPause + " & Goto 2)",
      ":3",
      "Erase " + Quoted(scriptPath),
  };
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";

  FILE* file = std::fopen(scriptPath.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("Cannot create \"" + scriptPath + "\".");
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) throw std::runtime_error("Cannot write \"" + scriptPath + "\".");
}

unsigned long CurrentProcessId() { return GetCurrentProcessId(); }
