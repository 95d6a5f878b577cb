#pragma once
// The text of 1C's exchange log in the program's own encoding.

#include <string>

// 1C writes its log in the Windows ANSI code page (Windows-1251 for Cyrillic), also when it
// runs under a Windows layer on Linux. Given text from that log that is not valid UTF-8, this
// returns it as the window and the log file take it: converted from Windows-1251 where the
// program's text is UTF-8 (Linux), byte for byte where it is the ANSI code page itself
// (Windows).
std::string AnsiLogText(const std::string& text);

// The program's own text as UTF-8 (for a format that must be UTF-8, such as JSON): on Linux the
// program's text is UTF-8 already and comes back as it is where it is valid, any other byte
// being taken as Windows-1251 like AnsiLogText; on Windows it is converted from the ANSI code
// page. The result may still hold invalid sequences only where the input did on Linux and was
// valid Windows-1251 nowhere; callers that need strict UTF-8 check it.
std::string ProgramTextToUtf8(const std::string& text);
