#!/bin/sh
# Whole-program benchmark: the real exchange-agent executable, run as the demo runs it
# (offscreen, a program folder with config.ini and language.ini, CloseWhenDone=1, the probe on
# 127.0.0.1), timed as a whole process from start to exit, against vsftpd on 127.0.0.1.
#
#   bench/program/run.sh BUILD_DIR [options]
#     --size MIB         package size for the downloads (default 1024)
#     --rounds N         rounds of the download cases (default 5)
#     --curve-rounds N   rounds of the sections and lines curves (default 3)
#     --only LIST        any of download,sections,lines (default all three)
#     --quick            a quick check: 16 MiB, 3 rounds, curves 2 rounds up to 100 sections
#                        and 10,000 lines
#     --timeout S        limit for every single process (default 600)
#     --log-file         also give the program a LogFile (every line appended to a file)
#     --work DIR         work folder, on the disk to be measured (default BUILD_DIR/bench-program);
#                        made anew and removed at the end
# The records stay in BUILD_DIR/bench-program-results.tsv (bench/program/summary.py FILE).
#
# Downloads: in each round, in an order that turns from round to round, the program (one
# up-to-date-or-not section), curl and lftp (both in active mode) fetch the same package, dd
# writes as many bytes with conv=fdatasync into the same folder, and the program runs once
# more with the package unchanged (the floor: start, first timer tick, probe, login, MDTM,
# load pass, exit; everything but the download). Two cases: the target exists (the daily
# replacement) and the target is new.
# Sections curve: 10, 100, 1,000 up-to-date sections ("NoUpdates") against a shell loop of as
# many "curl -I" logins (login, MDTM, SIZE; no data connection).
# Lines curve: 1,000, 10,000, 100,000 lines of 1C's exchange log, which the program echoes
# into its log when the load reports no success (the stand-in 1C in this folder writes them).
#
# Needs root (vsftpd drops to its own user), vsftpd, curl, lftp, python3, /usr/bin/time.
# Traffic only to 127.0.0.1. It only reports; nothing here passes or fails on a speed.
set -eu

usage() { sed -n '6,19p' "$0" >&2; exit 2; }
[ $# -ge 1 ] || usage
build=$(cd "$1" && pwd)
shift
size_mib=1024
rounds=5
curve_rounds=3
only=download,sections,lines
timeout=600
log_file=
work=$build/bench-program
section_counts="10 100 1000"
line_counts="1000 10000 100000"
while [ $# -gt 0 ]; do
  case $1 in
  --size) size_mib=$2; shift ;;
  --rounds) rounds=$2; shift ;;
  --curve-rounds) curve_rounds=$2; shift ;;
  --only) only=$2; shift ;;
  --timeout) timeout=$2; shift ;;
  --log-file) log_file=bench.log ;;
  --work) work=$2; shift ;;
  --quick)
    size_mib=16; rounds=3; curve_rounds=2
    section_counts="10 100"; line_counts="1000 10000" ;;
  *) usage ;;
  esac
  shift
done

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
program=$build/platform/qt/exchange-agent
PATH=$PATH:/usr/sbin:/sbin
# Debian's own interpreter (one earlier on PATH may be another).
python=/usr/bin/python3
[ -x "$python" ] || python=python3
[ -x "$program" ] || { echo "build the exchange-agent target first ($program)" >&2; exit 2; }
if [ "$(id -u)" != 0 ]; then
  echo "needs root: vsftpd and the account it logs in" >&2
  exit 2
fi
for tool in vsftpd curl lftp dd cmp /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done
wants() { case ",$only," in *",$1,"*) return 0 ;; esac; return 1; }

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
vsftpd_pid=""
account_made=
cleanup() {
  [ -n "$vsftpd_pid" ] && kill "$vsftpd_pid" 2>/dev/null || true
  [ -z "$account_made" ] || userdel "$account" 2>/dev/null || true
  [ -n "${EA_BENCH_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -p "$work/ftp" "$work/prog" "$work/target" "$work/db/syslog" \
  "$work/lines/db/syslog" "$work/runtime"
chmod 755 "$work" "$work/ftp"
chmod 700 "$work/runtime"
cp "$program" "$work/prog/exchange-agent"
cp "$root/data/language.ini" "$work/prog/language.ini"
# Kept after the run (the work folder is not): summary.py reads it again, also after a run
# that was stopped half-way.
results=$build/bench-program-results.tsv
: >"$results"

# The packages: stored ZIPs of random bytes, so that the program's load pass can read their
# directory. Both carry the same server date, so one recorded LastDownLoaded fits both.
"$python" - "$work/ftp/pkg.zip" $((size_mib * 1048576)) "$work/ftp/small.zip" 4096 <<'PY'
import os, sys, zipfile
for path, size in ((sys.argv[1], int(sys.argv[2])), (sys.argv[3], int(sys.argv[4]))):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        with z.open("data.xml", "w") as entry:
            left = size
            while left:
                block = os.urandom(min(left, 1 << 20))
                entry.write(block)
                left -= len(block)
PY
touch -d '2024-01-02 03:04:05 UTC' "$work/ftp/pkg.zip" "$work/ftp/small.zip"
chmod 644 "$work/ftp/pkg.zip" "$work/ftp/small.zip"

# Logged in as users log in: a system account with a password, checked by PAM (an anonymous
# login is three times cheaper for the server and would flatter every figure that holds one).
# The account is made for the run and removed at its end.
account=eabench$$
password=$(head -c 12 /dev/urandom | base64 | tr -d '+/=')
useradd -M -d "$work/ftp" -s /bin/sh "$account"
account_made=1
echo "$account:$password" | chpasswd
. "$here/../vsftpd.sh"
start_vsftpd "$work" "$work/ftp" "$account"
port=$vsftpd_port

# --- measuring -------------------------------------------------------------------------------

# measure COMMAND...: runs it through timed.py; its output goes to $work/out.txt.
measure() {
  line=$("$python" "$here/timed.py" "$timeout" "$work/out.txt" -- "$@")
  set -- $(echo "$line" | tr '=' ' ')
  m_wall=$2 m_user=$4 m_sys=$6 m_rss=$8 m_rc=${10}
}
# record GROUP N CLIENT ROUND [RC]: the last measurement, RC replacing its exit code (a wrong
# result counts as a failed run).
record() {
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" \
    "$m_wall" "$m_user" "$m_sys" "$m_rss" "${5:-$m_rc}" >>"$results"
  printf '  %-8s %-7s %-6s round %s: %8.3f s  CPU %.2f+%.2f s  RSS %6s KiB  rc %s\n' \
    "$1" "$2" "$3" "$4" "$m_wall" "$m_user" "$m_sys" "$m_rss" "${5:-$m_rc}" >&2
}
ours() {
  measure env QT_QPA_PLATFORM=offscreen EA_ECHO_LOG=1 XDG_RUNTIME_DIR="$work/runtime" \
    "$work/prog/exchange-agent"
}
# Lines of the program's log in the last run's output that start with a message's text.
count_log() { grep -c -F -- "$1" "$work/out.txt" || true; }
message() { sed -n "/^\[en\]/,/^\[/s/^$1=//p" "$work/prog/language.ini" | tr -d '\r"'; }

general() {
  cat <<EOF
[General]
Language=en
PingHost=127.0.0.1
PathTo1Cexe=$1
CloseWhenDone=1
EOF
  [ -z "$log_file" ] || echo "LogFile=$log_file"
}
# section NAME FROM TO DB [KEY=VALUE...]
section() {
  printf '[%s]\nSectionName=%s\nRemoteSystem=127.0.0.1:%s\n' "$1" "$1" "$port"
  printf 'SystemUser=%s\n' "$account"
  printf 'SystemPassword=%s\nFromFile=%s\nToFile=%s\nPathToDB=%s\n' "$password" "$2" "$3" "$4"
  shift 4
  for kv in "$@"; do echo "$kv"; done
}

no_updates=$(message NoUpdates)
downloading=$(message Downloading)

# The load pass after a download: the stand-in 1C writes the line of a successful load into
# the exchange log, as a working 1C does, so a run that loads counts as a good run.
printf 'Distr;DistUplSuc;1\r\n' >"$work/db/exchange-lines.txt"
one_c=$here/stand-in-1c.sh

# The date text the program itself records for the packages' server date: a first run
# downloads the small package once.
cp "$work/ftp/small.zip" "$work/target/floor.zip"
{
  general "$one_c"
  section Prime /small.zip "$work/prime.zip" "$work/db/"
} >"$work/prog/config.ini"
ours
stamp=$(sed -n 's/^LastDownLoaded=//p' "$work/prog/config.ini" | tr -d '\r')
if [ "$m_rc" != 0 ] || [ -z "$stamp" ] || ! cmp -s "$work/ftp/small.zip" "$work/prime.zip"; then
  echo "the first run did not download the package:" >&2
  cat "$work/out.txt" >&2
  exit 1
fi
echo "vsftpd on 127.0.0.1:$port; the program records the server date as \"$stamp\""
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"

# --- downloads -------------------------------------------------------------------------------

size=$(stat -c %s "$work/ftp/pkg.zip")
target=$work/target
# One run of one client in a download case. The target is where it writes; the page cache is
# written back before each run so that no run pays for another's writes.
download_run() { # case client round
  dcase=$1 client=$2 r=$3
  case $client in
  ours) t=$target/ours.zip ;;
  floor) t=$target/floor.zip ;;
  *) t=$target/$client.bin ;;
  esac
  if [ "$dcase" = fresh ] && [ "$client" != floor ]; then rm -f "$t"; fi
  sync
  verdict=
  case $client in
  bare)
    # The least a run costs: start, the first timer tick, the probe, a cycle of no section,
    # exit.
    general /bin/true >"$work/prog/config.ini"
    ours
    [ "$m_rc" = 0 ] || verdict=98 ;;
  ours | floor)
    # The stand-in writes its log anew, and the program reads only what a load adds to it.
    rm -f "$work/db/syslog/distrib.log"
    if [ "$client" = ours ]; then
      { general "$one_c"; section Package /pkg.zip "$t" "$work/db/"; } >"$work/prog/config.ini"
    else
      { general "$one_c"; section Package /small.zip "$t" "$work/db/" NeedLoad=1 \
        "LastDownLoaded=$stamp"; } >"$work/prog/config.ini"
    fi
    ours
    if [ "$client" = ours ]; then
      [ "$(count_log " $downloading Package ")" = 1 ] && cmp -s "$work/ftp/pkg.zip" "$t" ||
        verdict=98
    else
      [ "$(count_log "$no_updates")" = 1 ] || verdict=98
    fi ;;
  curl)
    measure curl -s -S -P - --disable-eprt -o "$t" \
      "ftp://$account:$password@127.0.0.1:$port/pkg.zip"
    cmp -s "$work/ftp/pkg.zip" "$t" || verdict=98 ;;
  curlsync)
    # The durable peer: curl, then the file's data on the disk before it counts as done.
    measure sh -c 'curl -s -S -P - --disable-eprt -o "$1" "$2" && sync -d "$1"' sh "$t" \
      "ftp://$account:$password@127.0.0.1:$port/pkg.zip"
    cmp -s "$work/ftp/pkg.zip" "$t" || verdict=98 ;;
  lftp)
    script="set ftp:passive-mode off; set net:max-retries 1; set net:timeout 30;"
    script="$script set xfer:clobber on; get /pkg.zip -o $t; bye"
    measure lftp -u "$account,$password" -p "$port" -e "$script" 127.0.0.1
    cmp -s "$work/ftp/pkg.zip" "$t" || verdict=98 ;;
  dd)
    measure dd if=/dev/zero of="$t" bs=1M count="$size_mib" conv=fdatasync status=none ;;
  esac
  [ "$m_rc" = 0 ] || verdict=
  record "$dcase" "$size" "$client" "$r" $verdict
}

if wants download; then
  echo "downloads: $size bytes, $rounds rounds per case"
  for dcase in replace fresh; do
    if [ "$dcase" = replace ]; then
      # Yesterday's packages, in place before the first round.
      for f in ours.zip curl.bin curlsync.bin lftp.bin dd.bin; do cp "$work/ftp/pkg.zip" "$target/$f"; done
    fi
    for r in $(seq "$rounds"); do
      # The order turns every round: no client always follows another's writes.
      set -- ours curl curlsync lftp dd floor bare
      i=1
      while [ $i -lt $(((r - 1) % 7 + 1)) ]; do set -- "$@" "$1"; shift; i=$((i + 1)); done
      for client in "$@"; do download_run "$dcase" "$client" "$r"; done
    done
  done
  rm -f "$target"/ours.zip "$target"/*.bin
fi

# --- sections curve --------------------------------------------------------------------------

sections_config() { # N
  general /bin/true
  i=1
  while [ "$i" -le "$1" ]; do
    section "S$i" /small.zip "$work/target/s$i.zip" "$work/db/" "LastDownLoaded=$stamp"
    i=$((i + 1))
  done
}
if wants sections; then
  echo "sections curve: 0 $section_counts sections, $curve_rounds rounds"
  for n in 0 $section_counts; do sections_config "$n" >"$work/sections-$n.ini"; done
  for r in $(seq "$curve_rounds"); do
    for n in 0 $section_counts; do
      # Turned every round as well: the program first in odd rounds, curl first in even ones.
      if [ $((r % 2)) = 1 ]; then set -- ours curl; else set -- curl ours; fi
      for client in "$@"; do
        if [ "$client" = ours ]; then
          cp "$work/sections-$n.ini" "$work/prog/config.ini"
          ours
          verdict=
          [ "$(count_log "$no_updates")" = "$n" ] || verdict=98
          [ "$m_rc" = 0 ] || verdict=
          record sections "$n" ours "$r" $verdict
        elif [ "$n" != 0 ]; then
          measure sh -c 'i=0; while [ $i -lt "$1" ]; do
              curl -s -S -I "$2" >/dev/null || exit 1; i=$((i + 1)); done' \
            sh "$n" "ftp://$account:$password@127.0.0.1:$port/small.zip"
          record sections "$n" curl "$r"
        fi
      done
    done
  done
fi

# --- lines curve -----------------------------------------------------------------------------

if wants lines; then
  echo "lines curve: 0 $line_counts lines, $curve_rounds rounds"
  lines=$work/lines
  cp "$work/ftp/small.zip" "$lines/pkg.zip"
  for r in $(seq "$curve_rounds"); do
    for n in 0 $line_counts; do
      # Lines as 1C writes them to its exchange log, without the success marker.
      awk -v n="$n" 'BEGIN { for (i = 1; i <= n; i++)
          printf "20240102;03:04:05;Distr;DistUplObj;1;Object %07d of the package read\r\n", i }' \
        >"$lines/db/exchange-lines.txt"
      # No log of an earlier load: the program counts only what 1C adds to the one it finds,
      # and the stand-in writes the whole log anew.
      rm -f "$lines/db/syslog/distrib.log"
      { general "$here/stand-in-1c.sh"
        section Lines /small.zip "$lines/pkg.zip" "$lines/db/" NeedLoad=1 "LastDownLoaded=$stamp"
      } >"$work/prog/config.ini"
      sync
      ours
      verdict=
      [ "$(grep -c '^ *\[+1C\]' "$work/out.txt" || true)" = "$n" ] || verdict=98
      [ "$m_rc" = 0 ] || verdict=
      record lines "$n" ours "$r" $verdict
    done
  done
fi

echo
"$python" "$here/summary.py" "$results"
