#include <windows.h>

#include "tests/loading/stand_in_os.h"

std::string CommandTail(int, char**) {
  const char* line = GetCommandLineA();
  // Skip the program's own name, quoted or not; what follows is the parameter string.
  if (*line == '"') {
    ++line;
    while (*line && *line != '"') ++line;
    if (*line == '"') ++line;
  } else {
    while (*line && *line != ' ' && *line != '\t') ++line;
  }
  return line;
}

bool HoldFile(const std::string& path) {
  HANDLE file =
      CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // The handle stays open until exit.
  return file != INVALID_HANDLE_VALUE;
}
