#!/bin/sh
# In-process download throughput: ftp_bench, a small harness that runs the window's Authorize and
# DownloadFile (progress on) with the real FTP client and a fake window, against curl and lftp,
# all in active mode, from vsftpd on 127.0.0.1, interleaved over several rounds. ftp_bench is
# not the program: it has no Qt window, no probe, no timer tick and no load pass, so its times
# are not what a user waits for; bench/program/run.sh times the real executable.
#   bench/ftp/run.sh BUILD_DIR [ROUNDS] [SIZE_MIB]
# Needs root (vsftpd), vsftpd, curl, lftp and /usr/bin/time. Prints per-round times, the
# median ratios in-process/curl and in-process/lftp, and the harness's peak RSS.
set -eu
build=$(cd "$1" && pwd)
rounds=${2:-5}
size_mib=${3:-1024}
bench="$build/bench/ftp/ftp_bench"
[ -x "$bench" ] || { echo "build the ftp_bench target first" >&2; exit 2; }

work=$(mktemp -d /tmp/ea-ftp-bench.XXXXXX)
vsftpd_pid=""
cleanup() {
  [ -n "$vsftpd_pid" ] && kill "$vsftpd_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

mkdir -p "$work/root" "$work/out"
chmod 755 "$work" "$work/root"
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$work/root/big.bin"
chmod 644 "$work/root/big.bin"

. "$(dirname "$0")/../vsftpd.sh"
start_vsftpd "$work" "$work/root"
port=$vsftpd_port

seconds() { # command... : wall time of the command in seconds (its output goes to stderr)
  start=$(date +%s.%N)
  "$@" >&2
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
check() { cmp -s "$work/root/big.bin" "$1" || { echo "corrupt download: $1" >&2; exit 1; }; rm -f "$1"; }

run_ours() {
  # Timed like the others: the whole process, start-up and login included.
  ours=$(seconds /usr/bin/time -v -o "$work/time.txt" "$bench" "127.0.0.1:$port" anonymous x \
    /big.bin "$work/out/ours.bin" 2>"$work/ours.txt")
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
  cpu=$(sed -n 's/.*User time (seconds): //p; s/.*System time (seconds): //p' "$work/time.txt" | paste -sd/)
  reports=$(sed -n 's/.*reports=\([0-9]*\).*/\1/p' "$work/ours.txt")
  repaints=$(sed -n 's/.*repaints=\([0-9]*\).*/\1/p' "$work/ours.txt")
  check "$work/out/ours.bin"
}
run_curl() {
  curl_s=$(seconds curl -s -P - --disable-eprt -o "$work/out/curl.bin" "ftp://127.0.0.1:$port/big.bin")
  check "$work/out/curl.bin"
}
run_lftp() {
  lftp_s=$(seconds lftp -p "$port" -e "set ftp:passive-mode off; set net:max-retries 1; get /big.bin -o $work/out/lftp.bin; bye" 127.0.0.1 2>/dev/null)
  check "$work/out/lftp.bin"
}

echo "in-process harness ftp_bench; file: $size_mib MiB, vsftpd on 127.0.0.1:$port, $rounds rounds"
: >"$work/ratios"
for r in $(seq "$rounds"); do
  # The order turns every round, so no client always runs right after another's writes.
  case $((r % 3)) in
  1) run_ours; run_curl; run_lftp ;;
  2) run_curl; run_lftp; run_ours ;;
  0) run_lftp; run_ours; run_curl ;;
  esac
  printf 'round %d: in-process %.3f s (peak RSS %s KiB, CPU user/sys %s s, %s reports, %s repaints)  curl %.3f s  lftp %.3f s  in-process/curl %.2f  in-process/lftp %.2f\n' \
    "$r" "$ours" "$rss" "$cpu" "$reports" "$repaints" "$curl_s" "$lftp_s" \
    "$(echo "$ours / $curl_s" | bc -l)" "$(echo "$ours / $lftp_s" | bc -l)"
  echo "$(echo "$ours / $curl_s" | bc -l) $(echo "$ours / $lftp_s" | bc -l)" >>"$work/ratios"
done
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
printf 'median in-process/curl %.2f  median in-process/lftp %.2f (ftp_bench harness, not the program)\n' \
  "$(cut -d' ' -f1 "$work/ratios" | median)" "$(cut -d' ' -f2 "$work/ratios" | median)"
