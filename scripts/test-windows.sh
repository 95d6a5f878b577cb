#!/bin/sh
# Builds the Windows program with the MinGW-w64 cross compiler for both architectures (x86_64
# and i686) and runs every test of each build under Wine (the core's tests and the Windows-only
# ones), then takes a screenshot of the x86_64 program's window. Installs nothing:
# scripts/install-deps.sh provides the packages.
# EA_WIN_BUILD_DIR picks the x86_64 build folder (default: build-win32 in the source tree),
# EA_WIN_I686_BUILD_DIR the i686 one (default: build-win32-i686); EA_WIN_ARCHS the builds to
# make (default: "x86_64 i686"); EA_JOBS the parallel jobs (default: all cores);
# EA_WIN_SKIP_CTEST=1 only builds and takes the screenshot.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
archs=${EA_WIN_ARCHS:-x86_64 i686}
jobs=${EA_JOBS:-$(nproc 2>/dev/null || echo 4)}

for tool in wine Xvfb iconv import; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "test-windows: $tool is missing; run scripts/install-deps.sh first" >&2
    exit 1
  fi
done

build_dir() {
  case $1 in
    x86_64) echo "${EA_WIN_BUILD_DIR:-$root/build-win32}" ;;
    i686) echo "${EA_WIN_I686_BUILD_DIR:-$root/build-win32-i686}" ;;
  esac
}

# Every state folder whose Wine this script may have started, ended on the way out.
stop_all() {
  for a in $archs; do "$root/cmake/wine-run.sh" --stop "$(build_dir "$a")/wine"; done
}
trap stop_all EXIT

status=0
# test_leg ARCH: builds one architecture and runs its tests; a failure is remembered in status.
test_leg() {
  arch=$1
  build=$(build_dir "$arch")
  if ! command -v "$arch-w64-mingw32-g++-posix" >/dev/null 2>&1; then
    echo "test-windows: $arch-w64-mingw32-g++-posix is missing; run scripts/install-deps.sh" >&2
    exit 1
  fi
  cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DEA_WERROR=ON
  cmake --build "$build" -j "$jobs"
  if [ "${EA_WIN_SKIP_CTEST:-0}" != 1 ]; then
    # No test gets a second try: one that hangs now and then is a fault to be found, not
    # hidden. Wine shares one server among all programs of the prefix; fewer at a time keep
    # its answers quick.
    wine_jobs=$((jobs < 6 ? jobs : 6))
    leg=0
    rm -f "$build/wine/forced-ends.log"
    (cd "$build" && ctest --output-on-failure --no-tests=error -j "$wine_jobs") || leg=$?
    # Every program that wine-run.sh had to end, passed or not, with its threads' state.
    if [ -s "$build/wine/forced-ends.log" ]; then
      echo "test-windows: $arch: programs ended by force:" >&2
      cat "$build/wine/forced-ends.log" >&2
    fi
    if [ "$leg" -ne 0 ]; then
      echo "test-windows: $arch: some tests FAILED" >&2
      status=$leg
    else
      echo "test-windows: $arch: all tests passed"
    fi
  fi
  "$root/cmake/wine-run.sh" --stop "$build/wine"
  echo "test-windows: $build/bin/ExchangeAgent.exe ($arch, $(stat -c %s "$build/bin/ExchangeAgent.exe") bytes)"
}

for arch in $archs; do
  case $arch in
    x86_64 | i686) ;;
    *)
      echo "test-windows: unknown architecture $arch (x86_64 or i686)" >&2
      exit 1
      ;;
  esac
done
for arch in $archs; do test_leg "$arch"; done

# The screenshot is taken of the first architecture's program.
build=$(build_dir "${archs%% *}")
wine_state="$build/wine"
run() { "$root/cmake/wine-run.sh" "$wine_state" "$@"; }

# The window on the virtual screen, with a few log lines: a dial-up entry (a stand-in
# rasphone.exe records the call), the loopback as probe host and a section whose server does
# not answer.
shot_dir="$build/screenshot"
rm -rf "$shot_dir"
mkdir -p "$shot_dir/program"
cp "$build/bin/ExchangeAgent.exe" "$build/bin/language.ini" "$shot_dir/program/"
cp "$build/tests/win32/ea_probe_child.exe" "$shot_dir/program/rasphone.exe"
printf '[General]\r\nLanguage=ua\r\nConnectTo=Office line\r\nPingHost=127.0.0.1\r\nTop=40\r\nLeft=40\r\n\r\n[Shop]\r\nSectionName=Shop\r\nRemoteSystem=127.0.0.1\r\nSystemUser=demo\r\nFromFile=/out/shop.zip\r\nToFile=shop.zip\r\n' \
  >"$shot_dir/program/config.ini"
win_folder="Z:$(printf '%s' "$shot_dir/program" | tr '/' '\\')"
# Its Ukrainian texts are in Windows-1251: shown right under a Cyrillic locale (ANSI code page
# 1251) where one is installed.
shot_locale=
for l in uk_UA.UTF-8 ru_RU.UTF-8; do
  if locale -a 2>/dev/null | grep -qix "$(echo "$l" | sed 's/UTF-8/utf8/')"; then
    shot_locale=$l
    break
  fi
done
(
  if [ -n "$shot_locale" ]; then export LC_ALL="$shot_locale"; fi
  run "$build/tests/win32/ea_window_tool.exe" "$win_folder\\ExchangeAgent.exe" "$win_folder"
) >"$shot_dir/window.txt" 2>"$shot_dir/window_tool.log" &
tool_pid=$!
i=0
while [ ! -s "$shot_dir/window.txt" ] && kill -0 "$tool_pid" 2>/dev/null && [ $i -lt 600 ]; do
  sleep 0.1
  i=$((i + 1))
done
if [ -s "$shot_dir/window.txt" ]; then
  sleep 4 # the first ticks: the probe answers, the section's login fails
  read -r x y w h <"$shot_dir/window.txt"
  DISPLAY=":$(cat "$wine_state/display")" import -window root "$shot_dir/screen.png"
  convert "$shot_dir/screen.png" -crop "${w}x${h}+${x}+${y}" +repage \
    "$build/exchange-agent-win32.png"
  echo "test-windows: screenshot $build/exchange-agent-win32.png (window ${w}x${h})"
else
  echo "test-windows: no window for the screenshot (see $shot_dir/window_tool.log)" >&2
fi
touch "$shot_dir/program/close.now"
# Its one section has no server to log in to: the run ends with exit status 7.
code=0
wait "$tool_pid" || code=$?
if [ "$code" -ne 7 ]; then
  echo "test-windows: the screenshot run ended with code $code, not 7" >&2
fi

if [ "$status" -ne 0 ]; then
  echo "test-windows: some Windows tests FAILED" >&2
  exit "$status"
fi
if [ "${EA_WIN_SKIP_CTEST:-0}" = 1 ]; then
  echo "test-windows: tests skipped (EA_WIN_SKIP_CTEST=1)"
else
  echo "test-windows: all Windows tests passed"
fi
