#!/bin/bash
# A package over a slow, lossy line that drops once, timed as a user meets it: the real
# executable (offscreen, CloseWhenDone=1, passive mode, Retries=3) against lftp `get -c` with
# the same waits before a retry (5, 15, 45 s), in interleaved rounds. Each transfer that starts
# at byte 0 is cut at half the package by the server (bench/line/cutting_server.py, pyftpdlib),
# so each client must retry once and resume.
#
# The line: two network namespaces of our own (198.18.0.1 server, 198.18.0.2 client; the
# benchmarking range), each joined to a bridge in a third namespace, the bridges joined by
# vde_switch and wirefilter, which delays every frame DELAY_MS each way and drops LOSS percent
# (this kernel has no netem).
#   bench/line/run.sh BUILD_DIR [ROUNDS] [SIZE_MIB] [DELAY_MS] [LOSS_PERCENT]
# Needs root, vde2 (vde_switch, wirefilter), iputils-ping, iproute2, lftp, python3-pyftpdlib,
# bc (Debian's package names). By hand, not in CI, which is why they are not in
# scripts/apt-packages.txt.
# Prints every run, then min/median/max per client.
set -eu
build=$(cd "$1" && pwd)
rounds=${2:-3}
size_mib=${3:-20}
delay=${4:-10}
loss=${5:-0.5}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
agent="$build/platform/qt/exchange-agent"
[ -x "$agent" ] || { echo "build the exchange-agent target first" >&2; exit 2; }
PATH=$PATH:/usr/sbin:/sbin
[ "$(id -u)" = 0 ] || { echo "needs root: network namespaces of its own" >&2; exit 2; }
for tool in vde_switch wirefilter ping ip lftp bc /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (see the list above)" >&2; exit 2; }
done
/usr/bin/python3 -c 'import pyftpdlib' 2>/dev/null || { echo "missing: python3-pyftpdlib" >&2; exit 2; }

tag=ea-line-$$
wire=$tag-w srv=$tag-s cli=$tag-c
work=$(mktemp -d "${EA_BENCH_DIR:-/var/tmp}/ea-line-bench.XXXXXX")
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  [ -f "$work/wirefilter.pgid" ] && kill -- "-$(cat "$work/wirefilter.pgid")" 2>/dev/null || true
  [ -f "$work/vde.pid" ] && kill "$(cat "$work/vde.pid")" 2>/dev/null || true
  for ns in "$cli" "$srv" "$wire"; do ip netns del "$ns" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

for ns in "$wire" "$srv" "$cli"; do
  ip netns add "$ns"
  ip -n "$ns" link set lo up
done
ip -n "$wire" link add srv-w type veth peer name eth0 netns "$srv"
ip -n "$wire" link add cli-w type veth peer name eth0 netns "$cli"
ip -n "$wire" tuntap add tapS mode tap
ip -n "$wire" tuntap add tapC mode tap
ip -n "$wire" link add brS type bridge
ip -n "$wire" link add brC type bridge
ip -n "$wire" link set srv-w master brS
ip -n "$wire" link set tapS master brS
ip -n "$wire" link set cli-w master brC
ip -n "$wire" link set tapC master brC
for dev in srv-w cli-w tapS tapC brS brC; do ip -n "$wire" link set "$dev" up; done
ip -n "$srv" addr add 198.18.0.1/24 dev eth0
ip -n "$cli" addr add 198.18.0.2/24 dev eth0
ip -n "$srv" link set eth0 up
ip -n "$cli" link set eth0 up
ip netns exec "$wire" vde_switch --daemon --hub --tap tapS --sock "$work/vde" \
  --pidfile "$work/vde.pid" </dev/null >"$work/vde.log" 2>&1
# wirefilter ends when its standard input does: it reads a console there.
ip netns exec "$wire" setsid -f sh -c 'echo $$ >"$1/wirefilter.pgid"; sleep infinity |
  wirefilter -v "$1/vde:tap://tapC" -d "$2" -l "$3"' sh "$work" "$delay" "$loss" \
  </dev/null >"$work/wirefilter.log" 2>&1
for _ in $(seq 100); do
  ip netns exec "$cli" ping -c 1 -W 1 198.18.0.1 >/dev/null 2>&1 && break
  sleep 0.2
done
echo "line: $delay ms each way, $loss % loss; round trip:"
ip netns exec "$cli" ping -c 5 -i 0.3 198.18.0.1 | tail -1

mkdir -p "$work/root" "$work/program" "$work/db/syslog" "$work/ours" "$work/lftp"
/usr/bin/python3 - "$work/root/pkg.zip" "$size_mib" <<'PY'
import os, sys, zipfile
path, mib = sys.argv[1], int(sys.argv[2])
with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
    with z.open("data.bin", "w") as entry:
        for _ in range(mib):
            entry.write(os.urandom(1 << 20))
PY
size=$(stat -c %s "$work/root/pkg.zip")
cut=$((size / 2))
cp "$agent" "$work/program/exchange-agent"
cp "$source_dir/data/language.ini" "$work/program/language.ini"
cp "$source_dir/bench/program/stand-in-1c.sh" "$work/program/1cv8"
chmod +x "$work/program/1cv8"

ip netns exec "$srv" /usr/bin/python3 "$here/cutting_server.py" 198.18.0.1 "$work/root" "$cut" \
  >"$work/port" 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")

now() { date +%s.%N; }
sent_since() { # log line count before the run: bytes the server sent since
  tail -n +"$(($1 + 1))" "$work/server.log" | sed -n 's/.*bytes=\([0-9]*\).*/\1/p' |
    awk '{s += $1} END {print s + 0}'
}
check() { cmp -s "$work/root/pkg.zip" "$1" || { echo "corrupt download: $1" >&2; exit 1; }; }

run_ours() {
  rm -f "$work/ours/pkg.zip" "$work/ours/pkg.zip.part" "$work/ours/pkg.zip.part.info"
  cat >"$work/program/config.ini" <<INI
[General]
Language=en
PingHost=198.18.0.1
CloseWhenDone=1
LogFile=agent.log
PathTo1Cexe=$work/program/1cv8
Retries=3
[R]
SectionName=R
RemoteSystem=198.18.0.1:$port
SystemUser=u
SystemPassword=p
Passive=1
FromFile=/pkg.zip
ToFile=$work/ours/pkg.zip
PathToDB=$work/db/
INI
  ip netns exec "$cli" env QT_QPA_PLATFORM=offscreen EA_ECHO_LOG=0 \
    "$work/program/exchange-agent" config.ini >/dev/null 2>&1
  check "$work/ours/pkg.zip"
}
run_lftp() {
  rm -f "$work/lftp/pkg.zip"
  ip netns exec "$cli" lftp -c "set net:max-retries 4; set net:reconnect-interval-base 5;
    set net:reconnect-interval-multiplier 3; set ftp:passive-mode on;
    open -u u,p ftp://198.18.0.1:$port; get -c /pkg.zip -o $work/lftp/pkg.zip" \
    >"$work/lftp.log" 2>&1 || { cat "$work/lftp.log" >&2; exit 1; }
  check "$work/lftp/pkg.zip"
}

: >"$work/times"
for round in $(seq "$rounds"); do
  for client in ${EA_LINE_CLIENTS:-ours lftp}; do
    lines=$(wc -l <"$work/server.log")
    start=$(now)
    "run_$client"
    end=$(now)
    seconds=$(echo "$end - $start" | bc -l)
    sent=$(sent_since "$lines")
    printf '%s round %s: %.2f s, %s bytes sent for %s (%.3f x)\n' "$client" "$round" \
      "$seconds" "$sent" "$size" "$(echo "$sent / $size" | bc -l)"
    echo "$client $seconds" >>"$work/times"
  done
done
grep -c 'Resuming\|Download resumed' "$work/program/agent.log" >/dev/null &&
  echo "ours resumed $(grep -c 'Download resumed' "$work/program/agent.log") times in $rounds runs"
for client in ours lftp; do
  awk -v c="$client" '$1 == c {print $2}' "$work/times" | sort -n | awk -v c="$client" '
    {v[NR] = $1} END {printf "%s: min %.2f s, median %.2f s, max %.2f s\n", c, v[1], v[int((NR + 1) / 2)], v[NR]}'
done
