#pragma once
// The system's words for an error code (GetLastError, WSAGetLastError).

#include <windows.h>

#include <string>

#include "platform/win32/unique_handle.h"

// The system's text for an error code, in the ANSI code page, without its line end.
inline std::string SystemMessage(DWORD code) {
  char* buffer = nullptr;
  DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  const UniqueLocalMemory owned(buffer);
  std::string text = n && buffer ? std::string(buffer, n) : std::string();
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  return text.empty() ? "error " + std::to_string(code) : text;
}
