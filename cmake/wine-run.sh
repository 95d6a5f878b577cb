#!/bin/sh
# Runs a Windows program under Wine with a prefix and an Xvfb display of its own.
#   wine-run.sh STATE_DIR program.exe [args...]   run the program (exit code passed on)
#   wine-run.sh --stop STATE_DIR                    end the Xvfb and wineserver started here
# STATE_DIR holds the prefix, the display number and the Xvfb process id. The first run
# starts Xvfb and creates the prefix; later runs, in parallel too, share both.
set -eu

if [ "${1:-}" = "--stop" ]; then
  state=$2
  if [ -d "$state/prefix" ]; then
    WINEPREFIX="$state/prefix" wineserver -k 2>/dev/null || true
  fi
  if [ -f "$state/xvfb.pid" ]; then
    pid=$(cat "$state/xvfb.pid")
    if [ -n "$pid" ] && grep -q Xvfb "/proc/$pid/cmdline" 2>/dev/null; then
      kill "$pid" 2>/dev/null || true
    fi
    rm -f "$state/xvfb.pid" "$state/display"
  fi
  exit 0
fi

state=$1
shift
mkdir -p "$state"
state=$(cd "$state" && pwd)

export WINEDEBUG=-all
# No .NET or Gecko installers; no sound drivers either (the boxes' sounds have no device here).
export WINEDLLOVERRIDES="mscoree,mshtml,winealsa.drv,winepulse.drv,wineoss.drv="
export WINEPREFIX="$state/prefix"
export WINEARCH=win64

xvfb_alive() {
  [ -f "$state/xvfb.pid" ] && [ -s "$state/display" ] || return 1
  pid=$(cat "$state/xvfb.pid")
  grep -q Xvfb "/proc/$pid/cmdline" 2>/dev/null
}

start_xvfb() {
  rm -f "$state/display" "$state/xvfb.pid"
  # The server picks a free display itself and writes its number; it outlives this script
  # (own session) so that every later program of the build reuses it.
  setsid Xvfb -displayfd 9 -nolisten tcp -screen 0 1280x1024x24 \
    9>"$state/display" >"$state/xvfb.log" 2>&1 </dev/null &
  echo $! >"$state/xvfb.pid"
  i=0
  while [ ! -s "$state/display" ]; do
    i=$((i + 1))
    if [ $i -gt 200 ]; then
      echo "wine-run.sh: Xvfb did not start (see $state/xvfb.log)" >&2
      exit 1
    fi
    sleep 0.05
  done
}

# Set-up is serialised: parallel tests must neither start two servers nor build the prefix
# twice. Xvfb comes first, because wineboot already needs a display.
exec 8>"$state/lock"
flock 8
if ! xvfb_alive; then start_xvfb; fi
export DISPLAY=":$(tr -d '\n ' <"$state/display")"
if [ ! -f "$WINEPREFIX/.ea-ready" ]; then
  wineboot -i >"$state/wineboot.log" 2>&1
  # No window manager runs on the display: Wine draws the frames itself instead of waiting
  # (seconds, each time a window goes) for a manager that never answers.
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >>"$state/wineboot.log" 2>&1
  wineserver -w
  touch "$WINEPREFIX/.ea-ready"
fi
# Wine's own TrueType fonts (Marlett draws the caption buttons, Tahoma the captions) are
# found only in the prefix's font folder on this system.
if [ ! -f "$WINEPREFIX/.ea-fonts" ]; then
  for font in /usr/share/wine/fonts/*.ttf; do
    [ -f "$font" ] && cp -n "$font" "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
  done
  touch "$WINEPREFIX/.ea-fonts"
fi
# A 32-bit program needs Wine's 32-bit half (wine32 of the i386 architecture). Without it Wine
# only prints a hint and exits 0, as if the program had run and passed; so once per prefix a
# 32-bit command interpreter must show that it runs by printing a marker.
pe_machine() {
  # The machine field of the PE header, whose offset stands at 0x3c.
  offset=$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' ')
  [ -n "$offset" ] || return 0
  od -An -tx2 -j$((offset + 4)) -N2 "$1" 2>/dev/null | tr -d ' '
}
if [ -f "$1" ] && [ "$(pe_machine "$1")" = 014c ] && [ ! -f "$WINEPREFIX/.ea-wine32-runs" ]; then
  marker=$(wine 'C:\windows\syswow64\cmd.exe' /c echo ea-wine32-runs 2>&1 </dev/null || true)
  if ! printf '%s' "$marker" | grep -q ea-wine32-runs; then
    echo "wine-run.sh: Wine does not run 32-bit programs here (install wine32:i386;" \
      "scripts/install-deps.sh does): $1" >&2
    exit 1
  fi
  touch "$WINEPREFIX/.ea-wine32-runs"
fi
# A wineserver that stays between programs spares each test the system's start-up (seconds
# under Wine); --stop ends it. Starting it again while it runs does nothing.
wineserver -p </dev/null >/dev/null 2>&1 || true
flock -u 8
exec 8>&-

# The first program of a wineserver starts Wine's own services, which inherit its stderr and
# live on with the server: a pipe there (CTest's) would never see its end. So the program's
# stderr goes to a file, handed on once it has ended.
errors=$(mktemp "$state/stderr.XXXXXX")
output=$(mktemp "$state/stdout.XXXXXX")

# Wine starts a program named by a Unix path through its own start.exe, which waits for the
# program's process and passes its exit code on. Both run in a process group of their own
# (setsid), where the program's process is found by its name.
# Wine 8 under load now and then lets start.exe finish its main thread but keeps another of
# its threads blocked on the server for good: start.exe never ends, although the program has.
# Only that is ended here, and every such end is named in forced-ends.log of the state folder
# (scripts/test-windows.sh prints it). A program of ours whose own process does the same is
# never passed: its threads' state goes to the log and it counts as failed.
threads() { ls "/proc/$1/task" 2>/dev/null | wc -l; }
leader_state() { sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1; }
program_name=$(basename "$1" | tr 'A-Z' 'a-z')
# The program's process: the one in start.exe's group that bears its name (Wine names a
# process after its executable, cut to the system's 15 characters as any name).
program_comm=$(printf '%.15s' "$program_name")
program_pid() {
  for p in $(pgrep -g "$1" 2>/dev/null); do
    [ "$p" != "$1" ] || continue
    if [ "$(tr 'A-Z' 'a-z' <"/proc/$p/comm" 2>/dev/null)" = "$program_comm" ]; then
      echo "$p"
      return 0
    fi
  done
  return 0
}
# Every thread of process $1 with its state, kernel wait and stack.
thread_report() {
  for t in /proc/$1/task/*; do
    echo "  thread ${t##*/} ($(cat "$t/comm" 2>/dev/null)): state $(sed 's/^.*) //' "$t/stat" 2>/dev/null | cut -c1), waits in $(cat "$t/wchan" 2>/dev/null)"
    sed 's/^/    /' "$t/stack" 2>/dev/null || true
    echo
  done
}
test_name() {
  case " $* " in
    *" --gtest_filter="*) printf '%s\n' "$*" | sed 's/^.*--gtest_filter=\([^ ]*\).*$/\1/' ;;
    *) basename "$1" ;;
  esac
}
forced_end() {
  line="wine-run.sh: FORCED END ($(date -u +%H:%M:%S)) $(test_name "$@"): $forced_reason"
  echo "$line" >&2
  { echo "$line"; cat "$forced_report"; } >>"$state/forced-ends.log"
}

# Runs the program once; sets status and forced_reason.
run_once() {
  # setsid forks only when this script leads a process group itself; -w then waits and passes
  # the exit code on.
  setsid -w wine "$@" >"$output" 2>"$errors" &
  pid=$!
  launcher() {
    if [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = setsid ]; then pgrep -P "$pid" | head -n 1; else echo "$pid"; fi
  }
  # The output is passed on as it comes: callers may wait for a program's first lines.
  tail -s 0.2 -n +1 -f --pid="$pid" "$output" &
  tail_pid=$!
  forced_report=$(mktemp "$state/report.XXXXXX")
  forced_reason=
  ours=
  lingering=0
  while kill -0 "$pid" 2>/dev/null; do
    start=$(launcher)
    [ -n "$start" ] || { sleep 0.05; continue; }
    [ -n "$ours" ] && kill -0 "$ours" 2>/dev/null || ours=$(program_pid "$start")
    # A process whose main thread has ended while others go on: its leader is a zombie.
    if [ -n "$ours" ] && [ "$(leader_state "$ours")" = Z ] && [ "$(threads "$ours")" -gt 1 ]; then
      culprit=$ours
    elif [ "$(leader_state "$start")" = Z ] && [ "$(threads "$start")" -gt 1 ]; then
      culprit=$start
    else
      culprit=
    fi
    if [ -n "$culprit" ]; then
      lingering=$((lingering + 1))
      if [ $lingering -ge 50 ]; then # 10 s after the main thread was done
        { echo "  process $culprit ($(cat "/proc/$culprit/comm" 2>/dev/null)):"; thread_report "$culprit"; } >"$forced_report"
        if [ "$culprit" = "$start" ] && [ -z "$(program_pid "$start")" ]; then
          forced_reason="the program had ended; Wine's start.exe kept a thread"
        else
          forced_reason="the program's main thread had ended; another thread of it kept it alive"
        fi
        kill -KILL "$culprit" 2>/dev/null || true
        [ "$culprit" = "$start" ] || kill -KILL "$start" 2>/dev/null || true
        break
      fi
    else
      lingering=0
    fi
    sleep 0.2
  done
  status=0
  wait "$pid" || status=$?
  wait "$tail_pid" 2>/dev/null || true
}

# Now and then under load Wine's start.exe fails to start the program at all ("ShellExecuteEx
# failed", no process made): that one start, of a program that never ran, is made again and
# named in forced-ends.log. A program that ran is never started twice.
# start.exe may say so on either stream; a run whose output holds anything else did run.
only_start_failure() {
  ! tr -d '\r' <"$output" | grep -v -e '^$' -e 'Application could not be started' \
    -e 'ShellExecuteEx failed' >/dev/null
}
attempt=1
while :; do
  run_once "$@"
  if [ $status != 0 ] && [ -z "$forced_reason" ] && only_start_failure && [ $attempt -lt 3 ] &&
    cat "$output" "$errors" | grep -q 'ShellExecuteEx failed'; then
    line="wine-run.sh: WINE DID NOT START ($(date -u +%H:%M:%S)) $(test_name "$@"): $(cat "$output" "$errors" | grep 'ShellExecuteEx failed' | head -n 1); started again"
    echo "$line" >&2
    echo "$line" >>"$state/forced-ends.log"
    : >"$errors"
    : >"$output"
    attempt=$((attempt + 1))
    continue
  fi
  break
done
cat "$errors" >&2
case $forced_reason in
  "") ;;
  *start.exe*)
    # The program's own exit code went with start.exe: its verdict is its summary.
    if grep -q '^\[  PASSED  \]' "$output" && ! grep -q '^\[  FAILED  \]' "$output"; then
      status=0
    else
      status=1
    fi
    forced_reason="$forced_reason (exit $status)"
    forced_end "$@" ;;
  *)
    status=1
    forced_reason="$forced_reason (failed)"
    forced_end "$@"
    cat "$forced_report" >&2 ;;
esac
rm -f "$forced_report"
# A test program that ends with 0 has said so: a run of selected tests ends with gtest's summary,
# a listing names at least one test. Anything else did not run what it was asked to.
case " $* " in
  *" --gtest_list_tests "*)
    if [ $status = 0 ] && ! tr -d '\r' <"$output" | grep -q '^[^ ].*\.$'; then
      echo "wine-run.sh: $1 listed no tests; taken as failed" >&2
      status=1
    fi ;;
  *" --gtest_filter="*)
    if [ $status = 0 ] && ! grep -q '^\[  PASSED  \]' "$output"; then
      echo "wine-run.sh: $1 printed no test summary; taken as failed" >&2
      status=1
    fi ;;
esac
rm -f "$errors" "$output"
exit $status
