#!/bin/sh
# The log window with 1,000, 10,000 and 100,000 lines, one process each.
#   bench/log/run.sh BUILD_DIR            the Qt window, offscreen
#   bench/log/run.sh BUILD_DIR --wine     the Win32 window of a Windows build, under Wine
set -eu
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
for lines in 1000 10000 100000; do
  if [ "${2:-}" = "--wine" ]; then
    "$here/../../cmake/wine-run.sh" "$build/bench-wine" "$build/bench/log/log_bench.exe" "$lines"
  else
    QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$build/bench/log/log_bench" "$lines"
  fi
done
if [ "${2:-}" = "--wine" ]; then "$here/../../cmake/wine-run.sh" --stop "$build/bench-wine"; fi
