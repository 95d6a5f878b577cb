#!/bin/bash
# The whole program downloading one package, timed as a user meets it: the real executable,
# offscreen, [General] CloseWhenDone=1, PingHost=127.0.0.1, one section against vsftpd on
# 127.0.0.1 (active mode), the whole process from start to exit. Beside it in interleaved
# rounds: curl and lftp fetching the same file, and dd writing as many bytes durably, which
# is what the disk allows. Each client runs twice a round: replacing the previous package and
# to a fresh target.
#   bench/download/run.sh BUILD_DIR [ROUNDS] [SIZE_MIB]
# Needs root (vsftpd, the ICMP probe), vsftpd, curl, lftp, python3 and /usr/bin/time.
# Prints every run, then min/median/max per client and case, the ratios of the medians and our
# peak RSS. EA_BENCH_WRAP, when set, is put before our executable (strace -o FILE ..., perf).
set -eu
build=$(cd "$1" && pwd)
rounds=${2:-5}
size_mib=${3:-1024}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
agent="$build/platform/qt/exchange-agent"
[ -x "$agent" ] || { echo "build the exchange-agent target first" >&2; exit 2; }
PATH=$PATH:/usr/sbin:/sbin

# On the disk the packages go to, not in a memory file system.
work=$(mktemp -d "${EA_BENCH_DIR:-/var/tmp}/ea-download-bench.XXXXXX")
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

mkdir -p "$work/root" "$work/program" "$work/db/syslog" \
  "$work/ours" "$work/curl" "$work/lftp" "$work/dd"
chmod 755 "$work" "$work/root"
# A package as the load pass expects one: a ZIP archive (one stored entry of random bytes).
/usr/bin/python3 - "$work/root/pkg.zip" "$size_mib" <<'PY'
import os, sys, zipfile
path, mib = sys.argv[1], int(sys.argv[2])
with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED, allowZip64=True) as z:
    with z.open("data.bin", "w", force_zip64=mib >= 4096) as entry:
        for _ in range(mib):
            entry.write(os.urandom(1 << 20))
PY
chmod 644 "$work/root/pkg.zip"
cp "$agent" "$work/program/exchange-agent"
cp "$source_dir/data/language.ini" "$work/program/language.ini"

. "$(dirname "$0")/../vsftpd.sh"
start_vsftpd "$work" "$work/root"
port=$vsftpd_port
pid=$vsftpd_pid

now() { date +%s.%N; }
elapsed() { echo "$2 - $1" | bc -l; }
check() { cmp -s "$work/root/pkg.zip" "$1" || { echo "corrupt download: $1" >&2; exit 1; }; }
# Every run starts on a quiet disk: what an earlier run left unwritten is written first.
prepare() { # folder case
  if [ "$2" = fresh ]; then
    rm -f "$1/pkg.zip"
  elif [ ! -f "$1/pkg.zip" ]; then
    cp "$work/root/pkg.zip" "$1/pkg.zip"
  fi
  sync
}

run_ours() {
  prepare "$work/ours" "$1"
  cat >"$work/program/config.ini" <<INI
[General]
PingHost=127.0.0.1
PathTo1Cexe=/bin/true
CloseWhenDone=1
[Package]
SectionName=Package
RemoteSystem=127.0.0.1:$port
SystemUser=anonymous
SystemPassword=x
FromFile=/pkg.zip
ToFile=$work/ours/pkg.zip
PathToDB=$work/db/
INI
  local start end
  start=$(now)
  QT_QPA_PLATFORM=offscreen EA_ECHO_LOG=1 /usr/bin/time -v -o "$work/time.txt" \
    timeout 300 ${EA_BENCH_WRAP:-} "$work/program/exchange-agent" >"$work/ours.log" 2>&1
  end=$(now)
  ours=$(elapsed "$start" "$end")
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
  cpu=$(sed -n 's/.*User time (seconds): //p; s/.*System time (seconds): //p' "$work/time.txt" | paste -sd/)
  grep -q '^NeedLoad=1' "$work/program/config.ini" ||
    { echo "the program did not record the download:" >&2; cat "$work/ours.log" >&2; exit 1; }
  check "$work/ours/pkg.zip"
}
# The same program with nothing to download: start-up, the probe's first tick, exit.
run_floor() {
  printf '[General]\nPingHost=127.0.0.1\nCloseWhenDone=1\n' >"$work/program/config.ini"
  local start end
  start=$(now)
  QT_QPA_PLATFORM=offscreen timeout 60 "$work/program/exchange-agent" >/dev/null 2>&1
  end=$(now)
  floor=$(elapsed "$start" "$end")
}
run_curl() {
  prepare "$work/curl" "$1"
  local start end
  start=$(now)
  curl -s -P - --disable-eprt -o "$work/curl/pkg.zip" "ftp://127.0.0.1:$port/pkg.zip"
  end=$(now)
  curl_s=$(elapsed "$start" "$end")
  check "$work/curl/pkg.zip"
}
run_lftp() {
  prepare "$work/lftp" "$1"
  local start end
  start=$(now)
  lftp -p "$port" -e "set ftp:passive-mode off; set net:max-retries 1; set xfer:clobber on; get /pkg.zip -o $work/lftp/pkg.zip; bye" 127.0.0.1 >/dev/null 2>&1
  end=$(now)
  lftp_s=$(elapsed "$start" "$end")
  check "$work/lftp/pkg.zip"
}
run_dd() {
  prepare "$work/dd" "$1"
  local start end
  start=$(now)
  dd if=/dev/zero of="$work/dd/pkg.zip" bs=1M count="$size_mib" conv=fdatasync 2>/dev/null
  end=$(now)
  dd_s=$(elapsed "$start" "$end")
}

echo "package: $size_mib MiB, vsftpd on 127.0.0.1:$port, $rounds rounds, work in $work"
: >"$work/results"
for r in $(seq "$rounds"); do
  run_floor
  for c in replace fresh; do
    # The order turns every round, so no client always runs right after another's writes.
    case $((r % 4)) in
    1) run_ours $c; run_curl $c; run_lftp $c; run_dd $c ;;
    2) run_curl $c; run_lftp $c; run_dd $c; run_ours $c ;;
    3) run_lftp $c; run_dd $c; run_ours $c; run_curl $c ;;
    0) run_dd $c; run_ours $c; run_curl $c; run_lftp $c ;;
    esac
    printf 'round %d %-7s: ours %.3f s (peak RSS %s KiB, CPU user/sys %s s, floor %.3f s)  curl %.3f s  lftp %.3f s  dd %.3f s\n' \
      "$r" "$c" "$ours" "$rss" "$cpu" "$floor" "$curl_s" "$lftp_s" "$dd_s"
    echo "$c $ours $curl_s $lftp_s $dd_s $rss $floor $(echo "$ours - $floor" | bc -l)" >>"$work/results"
  done
done

stats() { # case column: min median max
  awk -v c="$1" '$1 == c {print $'"$2"'}' "$work/results" | sort -n |
    awk '{a[NR]=$1} END {m = NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2; printf "%.3f %.3f %.3f", a[1], m, a[NR]}'
}
median() { stats "$1" "$2" | cut -d' ' -f2; }
for c in replace fresh; do
  printf '%-7s min/median/max s: ours %s  ours less floor %s  floor %s  curl %s  lftp %s  dd %s\n' "$c" \
    "$(stats $c 2 | tr ' ' /)" "$(stats $c 8 | tr ' ' /)" "$(stats $c 7 | tr ' ' /)" \
    "$(stats $c 3 | tr ' ' /)" "$(stats $c 4 | tr ' ' /)" "$(stats $c 5 | tr ' ' /)"
  o=$(median $c 2)
  # The floor's median, not each round's own: one slow probe tick would pass for a fast run.
  printf '%-7s medians: (ours-floor)/dd %.2f  ours/dd %.2f  ours/curl %.2f  ours/lftp %.2f  peak RSS max %s KiB\n' "$c" \
    "$(echo "($o - $(median $c 7)) / $(median $c 5)" | bc -l)" "$(echo "$o / $(median $c 5)" | bc -l)" \
    "$(echo "$o / $(median $c 3)" | bc -l)" "$(echo "$o / $(median $c 4)" | bc -l)" \
    "$(awk -v c=$c '$1 == c {print $6}' "$work/results" | sort -n | tail -1)"
done
