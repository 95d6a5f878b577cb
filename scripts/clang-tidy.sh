#!/bin/sh
# Runs clang-tidy (checks in .clang-tidy) over the core and the Linux platform layer (posix and
# Qt), through the compile commands of a Linux build of its own; any finding fails.
# EA_TIDY_BUILD_DIR picks that build folder (default: build-tidy in the source tree); it is only
# configured, nothing is compiled. EA_TIDY_JOBS: files checked at once (default: all cores).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${EA_TIDY_BUILD_DIR:-$root/build-tidy}
jobs=${EA_TIDY_JOBS:-$(nproc 2>/dev/null || echo 4)}
tidy=$(command -v clang-tidy-14 || command -v clang-tidy || true)
if [ -z "$tidy" ]; then
  echo "clang-tidy: clang-tidy is missing; run scripts/install-deps.sh first" >&2
  exit 1
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DEA_BUILD_TESTS=OFF -DEA_BUILD_BENCH=OFF >/dev/null

# Our own headers are checked where they are included; the system's, Qt's and OpenSSL's are not.
dirs='shell|connectivity|retrieval|loading|selfupdate|platform'
start=$(date +%s)
status=0
report="$build/clang-tidy.txt"
cd "$root"
find $(echo "$dirs" | tr '|' ' ') -name '*.cpp' ! -path 'platform/win32/*' | sort |
  xargs -P "$jobs" -n 1 "$tidy" -p "$build" --quiet --header-filter="^$root/($dirs)/" \
    >"$report" 2>&1 || status=$?
# Each run counts the warnings it suppressed in the system's headers; only findings are shown.
grep -v ' generated\.$' "$report" || true
if [ "$status" -ne 0 ]; then
  echo "clang-tidy: findings above (or clang-tidy failed)" >&2
  exit 1
fi
echo "clang-tidy: clean in $(($(date +%s) - start)) s"
