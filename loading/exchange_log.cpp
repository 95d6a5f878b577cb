/*
 * Separates what one 1C run wrote from what its log already held. The caller takes a snapshot
 * before starting 1C and passes it back once 1C has ended; the file's identity, bytes and time
 * then decide how much counts as new. That text is split into lines, and each line is converted on
 * its own for display.
 */
#include "loading/exchange_log.h"

#include <cstdint>

#include "platform/code_page.h"

EarlierLog TakeEarlierLog(const std::string& path) {
  EarlierLog earlier;
  switch (ReadFileSharing(path, earlier.bytes, earlier.stamp)) {
    case SharedRead::kMissing:
      earlier.state = EarlierLog::State::kNone;
      break;
    case SharedRead::kRead:
      earlier.state = EarlierLog::State::kRead;
      break;
    case SharedRead::kUnreadable:
      earlier.state = EarlierLog::State::kUnreadable;
      break;
  }
  return earlier;
}

bool ReadWhatThisRunWrote(const std::string& path, const EarlierLog& earlier, std::string& added) {
  FileState stamp;
  if (!ReadFileDenyingWriters(path, added, &stamp)) return false;
  if (earlier.state == EarlierLog::State::kNone) return true;
  if (earlier.state == EarlierLog::State::kUnreadable) {
    // The whole log is already in added here; left there, an old success line would count for this
    // run.
    added.clear();
    return true;
  }
  const std::string& before = earlier.bytes;
  const bool sameFile = stamp.device == earlier.stamp.device && stamp.file == earlier.stamp.file;
  // 1C may append to its log or write it anew in place. Only a file that still begins with
  // every byte it held before was appended to; the same bytes written again show in the time.
  const bool appended = sameFile && added.size() >= before.size() &&
                        added.compare(0, before.size(), before) == 0 &&
                        (added.size() > before.size() || stamp.modified == earlier.stamp.modified);
  // With 100 bytes before and 130 now, the last 30 stay; an untouched log leaves nothing.
  if (appended) added.erase(0, before.size());
  return true;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0, i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(text.substr(start, i - start));
      // CR LF is stepped over as one end, or "a\r\nb" would gain an empty line between a and b.
      i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const uint8_t lead = static_cast<uint8_t>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t length;
    uint32_t code, least;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, code = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, code = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, code = lead & 0x07, least = 0x10000;
    } else {
      return false;
    }
    // i is below the size, so the subtraction cannot wrap, and text[i + k] stays in range below.
    if (text.size() - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      const uint8_t next = static_cast<uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // E0 80 80 passes the bit tests but gives code 0, below least 0x800, so it is refused as
    // overlong.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

std::string ShownLogLine(const std::string& line) {
  // One invalid byte sends the whole line through the conversion.
  return IsValidUtf8(line) ? line : AnsiLogText(line);
}
