#!/bin/sh
# package.sh KIND: makes what an administrator installs, from a Release build of its own
# (build-package-KIND; tests and benchmarks left out) with cpack, and prints where it is.
#   deb     exchange-agent_<version>_<arch>.deb (the Linux build, into /opt/exchange-agent)
#   win64   ExchangeAgent-<version>-win64.zip (64-bit Windows)
#   win32   ExchangeAgent-<version>-win32.zip (32-bit Windows)
# Installs nothing: scripts/install-deps.sh provides the packages. EA_JOBS: parallel jobs.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-}
jobs=${EA_JOBS:-$(nproc 2>/dev/null || echo 4)}
case $kind in
  deb) toolchain="" ;;
  win64) toolchain=$root/cmake/mingw-w64-x86_64.cmake ;;
  win32) toolchain=$root/cmake/mingw-w64-i686.cmake ;;
  *)
    echo "usage: $0 deb|win64|win32" >&2
    exit 2
    ;;
esac
build=$root/build-package-$kind

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DEA_BUILD_TESTS=OFF \
  -DEA_BUILD_BENCH=OFF ${toolchain:+-DCMAKE_TOOLCHAIN_FILE="$toolchain"}
cmake --build "$build" -j "$jobs"
(cd "$build" && cpack)
for f in "$build"/*.deb "$build"/*.zip; do
  if [ -f "$f" ]; then echo "package.sh: $f ($(stat -c %s "$f") bytes)"; fi
done
