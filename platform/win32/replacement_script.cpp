#include "platform/replacement_script.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace {

size_t FileNameStart(const std::string& path) {
  const size_t cut = path.find_last_of("\\/:");
  return cut == std::string::npos ? 0 : cut + 1;
}

// The extension of the executable's file name, dot included; empty without one.
std::string ExtensionOf(const std::string& exePath) {
  const size_t dot = exePath.rfind('.');
  if (dot == std::string::npos || dot < FileNameStart(exePath)) return {};
  return exePath.substr(dot);
}

// Text for a batch file, where a literal % is written %%.
std::string BatchLiteral(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

}  // namespace

std::string ReplacementScriptPath(const std::string& exePath) {
  // The extension is the part of the file name from its last dot; a dot in a folder name is not.
  const std::string extension = ExtensionOf(exePath);
  return exePath.substr(0, exePath.size() - extension.size()) + ".cmd";
}

void WriteReplacementScript(const std::string& scriptPath, const std::string& exePath,
                            int patienceSeconds) {
  // The interpreter reads a batch file in the console's code page, not in the ANSI one that
  // our paths are in, and expands % wherever it stands (Wine's even in a path it has just put
  // in). So the script names no folder: it is started in the program folder and works there
  // with names relative to it, taken from its own name (%~n0), which the interpreter has from
  // its command line. Only the executable's extension (".exe") is written here. Every name
  // stands in quotes, so & ( ) ^ and blanks in it are plain letters. A folder that cannot be
  // the interpreter's current one (a network path) makes it start elsewhere; then the script
  // goes to its own folder itself.
  //
  // A running program's file can be renamed but not erased: setting it aside succeeds at once
  // and the new file is in place while the program still runs; only erasing the backup waits
  // for the exit. Whatever waits counts down one shared budget of about a second per turn.
  // Read-only marks would make the erase and the overwrite of an old backup fail for good; they
  // are cleared first.
  const std::string tries = std::to_string(patienceSeconds > 0 ? patienceSeconds : 1);
  const std::string lines[] = {
      "@echo off",
      "setlocal EnableExtensions DisableDelayedExpansion",
      "if not exist \"%~nx0\" call :enter",
      "set \"exe=%~n0" + BatchLiteral(ExtensionOf(exePath)) + "\"",
      "set \"new=%exe%.updated\"",
      "set \"old=%exe%.old\"",
      "set /a left=" + tries,
      ":aside",
      "attrib -r \"%old%\" >nul 2>&1",
      "move /y \"%exe%\" \"%old%\" >nul 2>&1",
      "if not exist \"%exe%\" goto install",
      "set /a left-=1",
      "if %left% leq 0 goto end",
      "ping -n 2 127.0.0.1 >nul",
      "goto aside",
      ":install",
      "copy /b /y \"%new%\" \"%exe%\" >nul 2>&1",
      // A separate test of the exit code: not every interpreter honours "||" after copy.
      "if errorlevel 1 goto restore",
      "if exist \"%exe%\" goto cleanup",
      ":restore",
      "erase /f /q \"%exe%\" >nul 2>&1",
      "move /y \"%old%\" \"%exe%\" >nul 2>&1",
      "goto end",
      ":cleanup",
      "attrib -r \"%old%\" >nul 2>&1",
      "erase /f /q \"%old%\" >nul 2>&1",
      "if not exist \"%old%\" goto end",
      "set /a left-=1",
      "if %left% leq 0 goto end",
      "ping -n 2 127.0.0.1 >nul",
      "goto cleanup",
      // One line: it is read whole before the file goes.
      ":end",
      "erase /f /q \"%~nx0\" >nul 2>&1 & popd 2>nul & goto :eof",
      ":enter",
      "pushd \"%~dp0\"",
      "exit /b",
  };
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";

  const auto closer = [](std::FILE* f) { std::fclose(f); };
  std::unique_ptr<std::FILE, decltype(closer)> file(std::fopen(scriptPath.c_str(), "wb"), closer);
  if (!file) throw std::runtime_error("Cannot create \"" + scriptPath + "\".");
  const bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
  // The close writes out what the library still buffers: its failure is a failed write.
  const bool closed = std::fclose(file.release()) == 0;
  if (!written || !closed) throw std::runtime_error("Cannot write \"" + scriptPath + "\".");
}
