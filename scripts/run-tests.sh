#!/bin/sh
# Installs what is needed, builds and runs every test: the Linux build with CTest, then the
# Windows build under Wine where that script exists.
# EA_BUILD_DIR picks the build folder (default: build-tests in the source tree).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${EA_BUILD_DIR:-$root/build-tests}
jobs=$(nproc 2>/dev/null || echo 4)

"$root/scripts/install-deps.sh"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$jobs"
# The Qt tests run on the offscreen platform; no screen is needed.
(cd "$build" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs")

if [ -x "$root/scripts/test-windows.sh" ]; then
  "$root/scripts/test-windows.sh"
elif [ -f "$root/scripts/test-windows.sh" ]; then
  sh "$root/scripts/test-windows.sh"
fi
echo "run-tests: all tests passed"
