#!/bin/sh
# Installs what is needed, builds the program and runs it on the self-contained demo: a program
# folder with the demo config.ini and the shipped language.ini. With a desktop (DISPLAY or
# WAYLAND_DISPLAY set) the window opens and the program runs until it is closed. Without one it
# runs offscreen, prints its log as it goes and is stopped after EA_DEMO_SECONDS (default 8).
# EA_BUILD_DIR picks the build folder (default: build-demo in the source tree).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${EA_BUILD_DIR:-$root/build-demo}
folder=$build/demo-folder
jobs=$(nproc 2>/dev/null || echo 4)

"$root/scripts/install-deps.sh"

# The tests' folder is configured for the stand-in 1C only; no test is built.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DEA_BUILD_TESTS=ON \
  -DEA_BUILD_BENCH=OFF
cmake --build "$build" -j "$jobs" --target exchange-agent stand-in-1c
# A fresh program folder each time, laid out by the install.
rm -rf "$folder"
cmake --install "$build" --prefix "$folder"
cp "$root/demo/config.ini" "$folder/config.ini"
if [ -x "$root/demo/prepare.sh" ]; then
  "$root/demo/prepare.sh" "$folder"
fi

echo "run-demo: program folder $folder"
# The whole job: a local FTP server, 1C's stand-in, two runs (scripts/demo-whole-job.sh).
if [ -f "$root/scripts/demo-whole-job.sh" ]; then
  exec sh "$root/scripts/demo-whole-job.sh" "$folder" "$build/tests/loading/stand-in-1c" \
    "$build/demo-work"
fi
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ "${QT_QPA_PLATFORM:-}" != offscreen ]; then
  exec "$folder/exchange-agent"
fi

export QT_QPA_PLATFORM=offscreen
"$folder/exchange-agent" &
pid=$!
stop() { kill -TERM "$pid" 2>/dev/null || true; }
trap stop INT TERM
sleep "${EA_DEMO_SECONDS:-8}" || true
stop
status=0
wait "$pid" || status=$?
trap - INT TERM
echo "run-demo: stopped, exit code $status; configuration after the run:"
cat "$folder/config.ini"
if [ -f "$folder/exchange-agent.log" ]; then
  echo "run-demo: log file $folder/exchange-agent.log"
fi
exit "$status"
