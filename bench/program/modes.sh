#!/bin/sh
# Whole-program download in each way a section can speak to its server: active and passive,
# clear text and explicit TLS (AUTH TLS, PROT P), against curl and lftp doing the same, from one
# vsftpd on 127.0.0.1 that offers all of them (TLS with the tests' certificate, data
# connections resuming the control connection's session as vsftpd demands by default).
#
#   bench/program/modes.sh BUILD_DIR [--size MIB] [--rounds N] [--timeout S] [--work DIR]
#
# The program is run as run.sh runs it (offscreen, CloseWhenDone=1, the probe on 127.0.0.1,
# one section with a new package, the load pass with the stand-in 1C) and timed as a
# whole process, and once more per mode with a package of 4 KiB (the floor: start, first
# timer tick, probe, login, MDTM, SIZE, a data connection, the load pass, exit; everything but
# the bytes of the package); its TLS
# sections trust the server by ServerCertificate (the program trusts the
# system's store alone), curl and lftp by the tests' authority. Every target is fresh (deleted
# before the run) and compared with the server's file. Prints per-mode medians and, taken
# within each round, the medians of ours/curl and ours/lftp. Needs root (vsftpd), vsftpd, curl,
# lftp, openssl, python3, /usr/bin/time. Traffic only to 127.0.0.1; nothing asserted.
set -eu

usage() { sed -n '7,7p' "$0" >&2; exit 2; }
[ $# -ge 1 ] || usage
build=$(cd "$1" && pwd)
shift
size_mib=256
rounds=5
timeout=600
work=$build/bench-modes
while [ $# -gt 0 ]; do
  case $1 in
  --size) size_mib=$2; shift ;;
  --rounds) rounds=$2; shift ;;
  --timeout) timeout=$2; shift ;;
  --work) work=$2; shift ;;
  *) usage ;;
  esac
  shift
done

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
program=$build/platform/qt/exchange-agent
PATH=$PATH:/usr/sbin:/sbin
python=/usr/bin/python3
[ -x "$program" ] || { echo "build the exchange-agent target first ($program)" >&2; exit 2; }
[ "$(id -u)" = 0 ] || { echo "needs root: vsftpd's anonymous login drops to its own user" >&2; exit 2; }
for tool in vsftpd curl lftp openssl /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done

rm -rf "$work"
mkdir -p "$work/ftp" "$work/prog" "$work/target" "$work/db/syslog" "$work/runtime"
work=$(cd "$work" && pwd)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
chmod 755 "$work" "$work/ftp"
chmod 700 "$work/runtime"
cp "$program" "$work/prog/exchange-agent"
cp "$root/data/language.ini" "$work/prog/language.ini"
sh "$root/tests/tls/make_test_certs.sh" "$work/certs"
fingerprint=$(sed -n 's/^good=//p' "$work/certs/fingerprints")

"$python" - "$work/ftp/pkg.zip" $((size_mib * 1048576)) <<'PY'
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_STORED) as z:
    with z.open("data.xml", "w") as entry:
        left = int(sys.argv[2])
        while left:
            block = os.urandom(min(left, 1 << 20))
            entry.write(block)
            left -= len(block)
PY
"$python" - "$work/ftp/small.zip" <<'PY'
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_STORED) as z:
    z.writestr("data.xml", os.urandom(4096))
PY
chmod 644 "$work/ftp/pkg.zip" "$work/ftp/small.zip"
# The load pass after each download: the stand-in 1C writes the line of a successful load into
# the exchange log, as a working 1C does, so a run that loads counts as a good run.
printf 'Distr;DistUplSuc;1\r\n' >"$work/db/exchange-lines.txt"

. "$root/tests/retrieval/vsftpd_tls.sh"
# Clear text allowed beside TLS, so one server serves every mode.
start_vsftpd_tls "$work" vsftpd "$work/ftp" "$work/certs/good" NO YES NO
port=$vsftpd_port
pid=$(cat "$work/vsftpd.pid")

measure() {
  line=$("$python" "$here/timed.py" "$timeout" "$work/out.txt" -- "$@")
  set -- $(echo "$line" | tr '=' ' ')
  m_wall=$2 m_cpu=$(echo "$4 $6" | awk '{print $1 + $2}') m_rss=$8 m_rc=${10}
}
message() { sed -n "/^\[en\]/,/^\[/s/^$1=//p" "$work/prog/language.ini" | tr -d '\r"'; }
downloading=$(message Downloading)

# run MODE CLIENT: one fresh download; prints its wall and CPU times, or "fail".
run() {
  mode=$1 client=$2 t=$work/target/$2.bin
  passive=0 tls=0
  case $mode in *passive*) passive=1 ;; esac
  case $mode in *tls*) tls=1 ;; esac
  rm -f "$t"
  sync
  case $client in
  ours | floor)
    from=/pkg.zip
    [ "$client" = floor ] && from=/small.zip
    # The stand-in writes its log anew, and the program reads only what a load adds to it.
    rm -f "$work/db/syslog/distrib.log"
    {
      printf '[General]\nLanguage=en\nPingHost=127.0.0.1\nPathTo1Cexe=%s\nCloseWhenDone=1\n' \
        "$here/stand-in-1c.sh"
      printf '[Package]\nSectionName=Package\nRemoteSystem=localhost:%s\n' "$port"
      printf 'SystemUser=anonymous\nSystemPassword=bench\nFromFile=%s\nToFile=%s\n' "$from" "$t"
      printf 'PathToDB=%s/db/\nPassive=%s\n' "$work" "$passive"
      [ "$tls" = 0 ] || printf 'Security=explicit\nServerCertificate=%s\n' "$fingerprint"
    } >"$work/prog/config.ini"
    measure env QT_QPA_PLATFORM=offscreen EA_ECHO_LOG=1 XDG_RUNTIME_DIR="$work/runtime" \
      "$work/prog/exchange-agent"
    grep -q -F -- " $downloading Package " "$work/out.txt" || m_rc=98
    if [ "$client" = floor ]; then
      [ "$m_rc" = 0 ] && cmp -s "$work/ftp/small.zip" "$t" && echo "$m_wall $m_cpu" || echo fail
      return
    fi ;;
  curl)
    # curl 7.88 cannot take a data connection in active mode over TLS (it fails to read the
    # accepted connection's address, then waits): not run, shown as n/a.
    if [ "$mode" = active-tls ]; then
      echo fail
      return
    fi
    set -- -s -S -o "$t"
    if [ "$passive" = 1 ]; then set -- "$@" --disable-epsv; else set -- "$@" -P - --disable-eprt; fi
    [ "$tls" = 0 ] || set -- "$@" --ssl-reqd --cacert "$work/certs/ca.pem"
    measure curl "$@" "ftp://anonymous:bench@localhost:$port/pkg.zip" ;;
  lftp)
    script="set ftp:passive-mode $([ "$passive" = 1 ] && echo on || echo off);"
    script="$script set net:max-retries 1; set net:timeout 30; set xfer:clobber on;"
    if [ "$tls" = 1 ]; then
      script="$script set ftp:ssl-force true; set ftp:ssl-protect-data true;"
      script="$script set ssl:ca-file $work/certs/ca.pem;"
    else
      script="$script set ftp:ssl-allow false;"
    fi
    measure lftp -u anonymous,bench -p "$port" -e "$script get /pkg.zip -o $t; bye" localhost ;;
  esac
  if [ "$m_rc" = 0 ] && cmp -s "$work/ftp/pkg.zip" "$t"; then echo "$m_wall $m_cpu"; else echo fail; fi
}

median() { sort -n | awk '{a[NR]=$1} END {if (NR) print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2); else print "nan"}'; }

echo "vsftpd on 127.0.0.1:$port; package $size_mib MiB (stored ZIP); $rounds rounds; fresh targets"
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
: >"$work/records"
for r in $(seq "$rounds"); do
  for mode in active passive active-tls passive-tls; do
    # The order turns every round, so no client always runs right after another's writes.
    case $((r % 3)) in
    1) order="ours curl lftp floor" ;;
    2) order="curl lftp floor ours" ;;
    0) order="lftp floor ours curl" ;;
    esac
    for client in $order; do
      result=$(run $mode $client)
      eval "t_$client=\${result%% *}"
      # CPU (user + system) of the whole process; "fail" for a failed run.
      eval "c_$client=\${result#* }"
    done
    printf 'round %d %-12s ours %s  floor %s  curl %s  lftp %s\n' "$r" "$mode" "$t_ours" \
      "$t_floor" "$t_curl" "$t_lftp"
    echo "$mode $t_ours $t_floor $t_curl $t_lftp" >>"$work/records"
    echo "$mode $c_ours $c_floor $c_curl $c_lftp" >>"$work/cpu"
  done
done

echo
# Medians over the rounds; a ratio is taken within each round, and a round where either of its
# two runs failed is left out of that ratio only (curl in active mode over TLS is not run: n/a).
field() { # MODE COLUMN
  grep "^$1 " "$work/records" | awk -v c="$2" '$c != "fail" {print $c}' | median
}
ratio() { # MODE NUMERATOR-EXPRESSION COLUMN
  grep "^$1 " "$work/records" | awk -v c="$3" -v e="$2" '
    $c != "fail" && $2 != "fail" && (e == "net" ? $3 != "fail" : 1) {
      print (e == "net" ? $2 - $3 : $2) / $c }' | median
}
spread() { sort -n | awk '{a[NR]=$1} END {if (NR) printf "%.2f / %.2f / %.2f", a[1], (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2), a[NR]; else printf "n/a"}'; }
show() { [ "$1" = nan ] && printf '%10s' n/a || printf '%10.2f' "$1"; }
printf '%-12s %8s %8s %8s %8s %10s %10s %12s %12s\n' mode ours floor curl lftp ours/curl \
  ours/lftp net/curl net/lftp
for mode in active passive active-tls passive-tls; do
  printf '%-12s %7.3fs %7.3fs ' "$mode" "$(field "$mode" 2)" "$(field "$mode" 3)"
  for c in 4 5; do
    v=$(field "$mode" $c)
    [ "$v" = nan ] && printf '%8s ' n/a || printf '%7.3fs ' "$v"
  done
  show "$(ratio "$mode" ours 4)"; printf ' '
  show "$(ratio "$mode" ours 5)"; printf '   '
  show "$(ratio "$mode" net 4)"; printf '   '
  show "$(ratio "$mode" net 5)"; echo
done
echo "net = ours - floor: what the download itself costs the program"
echo
printf '%-12s %-24s %-24s %-24s %-24s\n' "wall s" ours floor curl lftp
for mode in active passive active-tls passive-tls; do
  printf '%-12s ' "$mode"
  for c in 2 3 4 5; do
    printf '%-24s ' "$(grep "^$mode " "$work/records" | awk -v c=$c '$c != "fail" {print $c}' | spread)"
  done
  echo
done
echo
# CPU per GiB of the package: the client's CPU minus its floor's for ours, the whole
# process for the peers (their fixed costs are a few milliseconds); min / median / max.
gib=$(awk -v m="$size_mib" 'BEGIN {print m / 1024}')
printf '%-12s %-24s %-24s %-24s\n' "CPU s/GiB" "ours (net of floor)" curl lftp
for mode in active passive active-tls passive-tls; do
  printf '%-12s %-24s ' "$mode" "$(grep "^$mode " "$work/cpu" |
    awk -v g="$gib" '$2 != "fail" && $3 != "fail" {print ($2 - $3) / g}' | spread)"
  for c in 4 5; do
    printf '%-24s ' "$(grep "^$mode " "$work/cpu" | awk -v c=$c -v g="$gib" '$c != "fail" {print $c / g}' | spread)"
  done
  echo
done
