// One DeleteLockFiles over a folder, for the comparison in bench/locksweep/run.sh.
//   locksweep_bench FOLDER
// Prints the result and the milliseconds of the sweep.

#include <chrono>
#include <cstdio>

#include "loading/u2.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: locksweep_bench FOLDER\n");
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  bool all = DeleteLockFiles(argv[1]);
  double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("result %s ms %.3f\n", all ? "true" : "false", ms);
  return all ? 0 : 1;
}
