#pragma once
// Base64 of RFC 4648 (the alphabet with "+" and "/", padded with "="), as the standard tools
// write it: one line, no blanks.

#include <string>

std::string EncodeBase64(const std::string& bytes);

// The bytes of a text only when it is exactly what EncodeBase64 writes for them: a character
// outside the alphabet (a blank included), padding short, long or inside, or bits set beyond
// the last byte make it false, and so does an empty text, which names nothing. On false, bytes
// is left as it was.
bool DecodeBase64(const std::string& text, std::string& bytes);
