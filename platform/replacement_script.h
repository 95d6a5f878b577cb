#pragma once
// The script that puts a downloaded executable in place of the running one once the program has
// exited. Each OS build writes it in its own command language; the steps are the same: wait
// until the program has exited, set the old executable aside, copy the replacement into its
// place, put the old one back if that failed, remove the script.

#include <string>

// Where the script for the executable exePath is written.
std::string ReplacementScriptPath(const std::string& exePath);

// Writes (or overwrites) the script that waits for process processId to end and then installs
// exePath + ".updated" as exePath, keeping the replacement file. Raises std::runtime_error when
// the file cannot be created or written.
void WriteReplacementScript(const std::string& scriptPath, const std::string& exePath,
                            unsigned long processId);

// This process's id, for WriteReplacementScript.
unsigned long CurrentProcessId();
