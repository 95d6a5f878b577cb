#!/bin/sh
# Installs what is needed, builds and runs every test: the Linux build with CTest, then the
# Windows build under Wine where that script exists.
# EA_BUILD_DIR picks the build folder (default: build-tests in the source tree).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${EA_BUILD_DIR:-$root/build-tests}
jobs=$(nproc 2>/dev/null || echo 4)

"$root/scripts/install-deps.sh"

# Every leg together leaves about 7 GB of builds and Wine prefixes in the source tree; a disk
# that fills on the way fails some later step with a message that does not say why.
free_kib=$(df -Pk "$root" | awk 'NR == 2 { print $4 }')
if [ -n "$free_kib" ] && [ "$free_kib" -lt $((8 * 1024 * 1024)) ]; then
  echo "run-tests: warning: only $((free_kib / 1024)) MiB free on the disk of $root;" \
    "all the legs need about 7 GB" >&2
fi

# Every build here treats a warning in our own code as an error (EA_WERROR).
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DEA_WERROR=ON
cmake --build "$build" -j "$jobs"
# The Qt tests run on the offscreen platform; no screen is needed.
# Every ctest here fails on an empty test list: a build that lost its tests must not pass.
(cd "$build" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --no-tests=error -j "$jobs")

# The same suite built with AddressSanitizer and UndefinedBehaviorSanitizer, in a folder of its
# own (EA_ASAN_BUILD_DIR); EA_SKIP_SANITIZE=1 leaves it out.
if [ "${EA_SKIP_SANITIZE:-0}" != 1 ]; then
  leg_start=$(date +%s)
  asan_build=${EA_ASAN_BUILD_DIR:-$root/build-asan}
  cmake -S "$root" -B "$asan_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DEA_SANITIZE=ON \
    -DEA_BUILD_BENCH=OFF -DEA_WERROR=ON
  cmake --build "$asan_build" -j "$jobs"
  (cd "$asan_build" && QT_QPA_PLATFORM=offscreen UBSAN_OPTIONS=print_stacktrace=1 \
    LSAN_OPTIONS="suppressions=$root/tests/lsan.supp" \
    ctest --output-on-failure --no-tests=error -j "$jobs")
  echo "run-tests: sanitizer leg passed in $(($(date +%s) - leg_start)) s"
fi

# The fuzz targets (tests/fuzz), built with clang, each fuzzed for EA_FUZZ_SECONDS (20) from
# its seeds; a crash or a broken property fails. EA_SKIP_FUZZ=1 leaves them out.
if [ "${EA_SKIP_FUZZ:-0}" != 1 ]; then
  leg_start=$(date +%s)
  fuzz_build=${EA_FUZZ_BUILD_DIR:-$root/build-fuzz}
  CC=clang CXX=clang++ cmake -S "$root" -B "$fuzz_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DEA_SANITIZE=ON -DEA_FUZZ=ON -DEA_BUILD_BENCH=OFF -DEA_WERROR=ON \
    -DEA_FUZZ_SECONDS="${EA_FUZZ_SECONDS:-20}"
  cmake --build "$fuzz_build" -j "$jobs" --target ea_fuzzers
  (cd "$fuzz_build" && ctest -L fuzz --output-on-failure --no-tests=error -j "$jobs")
  echo "run-tests: fuzz leg passed in $(($(date +%s) - leg_start)) s"
fi

# clang-tidy over the core and both platform layers (scripts/clang-tidy.sh, in folders of
# their own, EA_TIDY_BUILD_DIR and EA_TIDY_WIN32_BUILD_DIR); any finding fails.
# EA_SKIP_TIDY=1 leaves it out.
if [ "${EA_SKIP_TIDY:-0}" != 1 ]; then
  "$root/scripts/clang-tidy.sh"
fi

if [ -x "$root/scripts/test-windows.sh" ]; then
  "$root/scripts/test-windows.sh"
elif [ -f "$root/scripts/test-windows.sh" ]; then
  sh "$root/scripts/test-windows.sh"
fi
echo "run-tests: all tests passed"
