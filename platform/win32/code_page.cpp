/*
 * Passes log text through unchanged and turns ANSI program text into UTF-8 by way of UTF-16,
 * handing back the input as it came if sizing either step fails.
 */
#include "platform/code_page.h"

#include <windows.h>

#include <string>

// The program's text is in the ANSI code page already, like 1C's.
std::string AnsiLogText(const std::string& text) { return text; }

std::string ProgramTextToUtf8(const std::string& text) {
  if (text.empty()) return text;
  const int size = static_cast<int>(text.size());
  // The first call only measures; given an explicit length, it counts no terminating null.
  const int wide = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  if (wide <= 0) return text;
  std::wstring buffer(static_cast<size_t>(wide), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), size, buffer.data(), wide);
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, buffer.data(), wide, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return text;
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, buffer.data(), wide, out.data(), bytes, nullptr, nullptr);
  return out;
}
