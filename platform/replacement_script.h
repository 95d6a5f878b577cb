#pragma once
// The script that puts a downloaded executable in place of the running one. Each OS build
// writes it in its own command language; the steps are the same: put a copy of the replacement
// at the executable's path so that the path always holds a whole executable (the old one until
// the copy is complete, the old one again if the copy failed), then remove what was set aside
// once it can be removed, then the script itself. The replacement file stays. No step waits
// without end: a script that cannot finish within its patience gives up, leaving a working
// executable at the program's path.

#include <string>

// How long, in seconds, a replacement script may wait before it gives up.
inline constexpr int kReplacementScriptPatienceSeconds = 300;

// Where the script for the executable exePath is written.
std::string ReplacementScriptPath(const std::string& exePath);

// Writes (or overwrites) at scriptPath the script that installs exePath + ".updated" as
// exePath, keeping the replacement file, and that gives up after about patienceSeconds of
// waiting. Raises std::runtime_error when the file cannot be created or written.
void WriteReplacementScript(const std::string& scriptPath, const std::string& exePath,
                            int patienceSeconds = kReplacementScriptPatienceSeconds);
