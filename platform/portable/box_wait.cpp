/*
 * Builds the countdown line by copying the pattern and putting the seconds at each "%d"; a pattern
 * without one comes back unchanged.
 */
#include <string>

#include "platform/message_box.h"

std::string CountdownText(const std::string& pattern, int secondsLeft) {
  const std::string seconds = std::to_string(secondsLeft);
  std::string text;
  size_t start = 0;
  for (size_t at = pattern.find("%d"); at != std::string::npos; at = pattern.find("%d", start)) {
    text += pattern.substr(start, at - start) + seconds;
    start = at + 2;
  }
  return text + pattern.substr(start);
}
