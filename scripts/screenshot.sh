#!/bin/sh
# Takes a screenshot of the program's window on a virtual X display (Xvfb): the program runs in
# a program folder (default: the demo folder that scripts/run-demo.sh lays out) for a few
# seconds, the whole screen is captured, then the program is stopped with SIGTERM.
# Needs xvfb and imagemagick; a window manager, when installed (openbox, else twm), draws the
# window's frame and caption (twm cannot show non-Latin captions).
# Usage: scripts/screenshot.sh [program-folder] [output.png] [config-name]
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
folder=${1:-$root/build-demo/demo-folder}
output=${2:-$folder/../exchange-agent-window.png}
config=${3:-}

for tool in Xvfb import; do
  command -v "$tool" >/dev/null 2>&1 || { echo "screenshot: $tool is missing (apt-get install -y xvfb imagemagick)" >&2; exit 1; }
done
[ -x "$folder/exchange-agent" ] || { echo "screenshot: no $folder/exchange-agent (run scripts/run-demo.sh first)" >&2; exit 1; }

# The first free display number from :90 on.
display=90
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do
  display=$((display + 1))
done
Xvfb ":$display" -screen 0 640x400x24 -nolisten tcp &
xvfb=$!
wm=""
app=""
cleanup() {
  [ -n "$app" ] && kill -TERM "$app" 2>/dev/null && wait "$app" 2>/dev/null
  [ -n "$wm" ] && kill "$wm" 2>/dev/null
  kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT INT TERM
export DISPLAY=":$display"
for _ in 1 2 3 4 5 6 7 8 9 10; do
  [ -e "/tmp/.X11-unix/X$display" ] && break
  sleep 0.3
done
for manager in openbox twm; do
  if command -v "$manager" >/dev/null 2>&1; then
    "$manager" >/dev/null 2>&1 &
    wm=$!
    sleep 1
    break
  fi
done

unset QT_QPA_PLATFORM
if [ -n "$config" ]; then
  EA_ECHO_LOG=1 "$folder/exchange-agent" "$config" &
else
  EA_ECHO_LOG=1 "$folder/exchange-agent" &
fi
app=$!
sleep "${EA_SCREENSHOT_SECONDS:-4}"
import -window root "$output"
echo "screenshot: $output"
