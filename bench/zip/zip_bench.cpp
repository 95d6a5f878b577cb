// Times GetArchiveKind on one archive, for the comparison in bench/zip/run.sh.
//   zip_bench ARCHIVE REPEATS
// Prints the entry count, the kind and the fastest and median milliseconds of one call.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "loading/u2.h"
#include "platform/zip_directory.h"

namespace {

// Lets the benchmark run with nobody at the screen: an error becomes an exception instead of a
// box, and both questions are answered with no.
class FailingBoxes : public IMessageBoxes {
 public:
  void ShowError(const std::string& text, BoxWait&) override { throw std::runtime_error(text); }
  bool AskRetry(const std::string&, BoxWait&) override { return false; }
  bool ConfirmWarning(const std::string&, BoxWait&) override { return false; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: zip_bench ARCHIVE REPEATS\n");
    return 2;
  }
  const std::string path = argv[1];
  // atoi gives 0 for text that is not a number; raising it to 1 guarantees that ms has an element
  // for front() and the median.
  const int repeats = std::max(1, std::atoi(argv[2]));
  std::vector<ZipEntry> entries;
  // Read once outside the timed loop, to get the entry count and to turn away an unreadable
  // archive before anything is timed.
  if (ReadZipDirectory(path, entries) != ZipReadResult::Ok) {
    std::fprintf(stderr, "unreadable archive\n");
    return 1;
  }
  FailingBoxes boxes;
  PackageKind kind = PackageKind::PlainData;
  std::vector<double> ms;
  for (int i = 0; i < repeats; ++i) {
    auto start = std::chrono::steady_clock::now();
    kind = GetArchiveKind(path, 1000, boxes);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
  }
  std::sort(ms.begin(), ms.end());
  // With an even number of repeats this takes the upper of the two middle times: ms[2] of 4.
  std::printf("entries %zu kind %d best_ms %.3f median_ms %.3f\n", entries.size(),
              static_cast<int>(kind), ms.front(), ms[ms.size() / 2]);
  return 0;
}
