#!/bin/sh
# Runs clang-tidy (checks in .clang-tidy) in two passes, each through the compile commands of a
# build of its own that is only configured, nothing compiled; any finding fails.
#   - the core and the Linux platform layer (posix and Qt), in a Linux build;
#   - the Windows platform layer (platform/win32), in a MinGW-w64 x86_64 build, parsed by clang
#     for that target against the MinGW headers and the C++ library of the cross compiler.
# EA_TIDY_BUILD_DIR picks the Linux build folder (default: build-tidy in the source tree),
# EA_TIDY_WIN32_BUILD_DIR the Windows one (default: build-tidy-win32). EA_TIDY_JOBS: files
# checked at once (default: all cores).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${EA_TIDY_BUILD_DIR:-$root/build-tidy}
winbuild=${EA_TIDY_WIN32_BUILD_DIR:-$root/build-tidy-win32}
jobs=${EA_TIDY_JOBS:-$(nproc 2>/dev/null || echo 4)}
tidy=$(command -v clang-tidy-14 || command -v clang-tidy || true)
if [ -z "$tidy" ]; then
  echo "clang-tidy: clang-tidy is missing; run scripts/install-deps.sh first" >&2
  exit 1
fi
mingw=x86_64-w64-mingw32-g++-posix
if ! command -v "$mingw" >/dev/null 2>&1; then
  echo "clang-tidy: $mingw is missing; run scripts/install-deps.sh first" >&2
  exit 1
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DEA_BUILD_TESTS=OFF -DEA_BUILD_BENCH=OFF >/dev/null
cmake -S "$root" -B "$winbuild" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DEA_BUILD_TESTS=OFF -DEA_BUILD_BENCH=OFF >/dev/null

# clang finds the MinGW headers for the target by itself but not the C++ library of a cross
# GCC whose folder is named "12-posix": those folders are the ones the cross compiler searches.
cxx_includes=$(echo | "$mingw" -x c++ -E -v - 2>&1 |
  sed -n '/^#include <...> search starts here:/,/^End of search list\./p' | grep '/include/c++' |
  sed 's/^ *//')
win_args="--extra-arg=--target=x86_64-w64-mingw32 --extra-arg=-nostdinc++"
for dir in $cxx_includes; do win_args="$win_args --extra-arg=-isystem$dir"; done

# Our own headers are checked where they are included; the system's, Qt's and OpenSSL's are not.
dirs='shell|connectivity|retrieval|loading|selfupdate|platform'
start=$(date +%s)
status=0
report="$build/clang-tidy.txt"
cd "$root"
find $(echo "$dirs" | tr '|' ' ') -name '*.cpp' ! -path 'platform/win32/*' | sort |
  xargs -P "$jobs" -n 1 "$tidy" -p "$build" --quiet --header-filter="^$root/($dirs)/" \
    >"$report" 2>&1 || status=$?
# shellcheck disable=SC2086 # win_args holds one argument per word
find platform/win32 -name '*.cpp' | sort |
  xargs -P "$jobs" -n 1 "$tidy" -p "$winbuild" --quiet $win_args \
    --header-filter="^$root/($dirs)/" >>"$report" 2>&1 || status=$?
# Each run counts the warnings it suppressed in the system's headers; only findings are shown.
grep -v ' generated\.$' "$report" || true
if [ "$status" -ne 0 ]; then
  echo "clang-tidy: findings above (or clang-tidy failed)" >&2
  exit 1
fi
echo "clang-tidy: clean in $(($(date +%s) - start)) s"
