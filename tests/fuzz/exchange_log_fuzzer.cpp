// 1C's exchange log as the exchange run takes it in: the part a run of 1C added to an earlier
// log, its lines, and each line as the window shows it.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "loading/exchange_log.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte says how 1C left the log: appended to it, or wrote it anew; the rest is
  // the earlier log and what 1C wrote.
  const bool appends = (data[0] & 1) != 0;
  FuzzedDataProvider in(data + 1, size - 1);
  const std::string before = in.ConsumeRandomLengthString(512);
  const std::string written = in.ConsumeRemainingBytesAsString();

  const std::string path = fuzz::WriteScratchFile("distrib.log", before);
  const EarlierLog earlier = TakeEarlierLog(path);
  FUZZ_CHECK(earlier.state == EarlierLog::State::kRead && earlier.bytes == before);
  const std::string after = appends ? before + written : written;
  fuzz::WriteScratchFile("distrib.log", after);

  std::string added;
  FUZZ_CHECK(ReadWhatThisRunWrote(path, earlier, added));
  // Only what this run wrote; when the file no longer begins with the earlier log, all of it.
  if (after.compare(0, before.size(), before) != 0) {
    FUZZ_CHECK(added == after);
  } else if (after.size() > before.size()) {
    FUZZ_CHECK(added == after.substr(before.size()));
  } else {
    // The same bytes again: nothing new, or the whole log when the time says it was rewritten.
    FUZZ_CHECK(added.empty() || added == after);
  }

  // The lines hold every byte but the line ends, in order; each is shown as valid UTF-8.
  const std::vector<std::string> lines = SplitLines(added);
  std::string joined, bare;
  for (const std::string& line : lines) {
    FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos);
    joined += line;
    const std::string shown = ShownLogLine(line);
    FUZZ_CHECK(IsValidUtf8(shown));
    if (IsValidUtf8(line)) FUZZ_CHECK(shown == line);
  }
  size_t ends = 0;
  for (size_t i = 0; i < added.size(); ++i) {
    const char c = added[i];
    if (c == '\n' || c == '\r') {
      ++ends;
      if (c == '\r' && i + 1 < added.size() && added[i + 1] == '\n') ++i;
    } else {
      bare += c;
    }
  }
  FUZZ_CHECK(joined == bare);
  const bool openLast = !added.empty() && added.back() != '\n' && added.back() != '\r';
  FUZZ_CHECK(lines.size() == ends + (openLast ? 1 : 0));
  return 0;
}
