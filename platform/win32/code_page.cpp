#include "platform/code_page.h"

// The program's text is in the ANSI code page already, like 1C's.
std::string AnsiLogText(const std::string& text) { return text; }
