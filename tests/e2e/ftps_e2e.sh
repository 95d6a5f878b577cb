#!/bin/sh
# End to end over passive mode and FTP over TLS: the real program, twice, against the FTPS test
# servers on 127.0.0.1 (tests/retrieval/ftps_test_servers.sh) and the stand-in 1C. One section
# over explicit TLS in passive mode to pyftpdlib with a self-signed certificate trusted by its
# pinned fingerprint; one the same to vsftpd (where it runs) with the tests' certificate pinned;
# one in clear text and active mode, as of old. The program trusts the system's store alone, so
# pinning is how it trusts the test servers here; the chain of trust is tested at the client.
#   ftps_e2e.sh linux EXCHANGE_AGENT STAND_IN_1C LANGUAGE_INI WORK_FOLDER
#   ftps_e2e.sh wine EXCHANGE_AGENT_EXE STAND_IN_1C_EXE LANGUAGE_INI WORK_FOLDER WINE_RUN WINE_STATE
set -eu

build=$1
agent=$2
stand_in=$3
language=$4
work=$5
wine_run=${6:-}
wine_state=${7:-}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
python=/usr/bin/python3

. "$here/e2e_checks.sh"
expect_line() {
  tr -d '\r' <"$1" | grep -Fqx -- "$2" || fail "$(basename "$1") lacks the line: $2"
}
expect_no_text() {
  if grep -Fq -- "$2" "$1"; then fail "$(basename "$1") holds: $2"; fi
}

rm -rf "$work"
mkdir -p "$work/program"
work=$(cd "$work" && pwd)
folder=$work/program
servers=$work/servers
if [ "$build" = wine ]; then
  program=$folder/ExchangeAgent.exe
  cp "$stand_in" "$work/stand-in-1c.exe"
  one_c=$work/stand-in-1c.exe
  # Paths as a Windows program under Wine sees them (drive Z: is the root).
  path() { printf 'Z:%s' "$1" | tr '/' '\\'; }
  slash='\'
  # Wine's Schannel resumes no TLS session: vsftpd must not demand it there.
  vsftpd=vsftpd-explicit-noreuse
else
  program=$folder/exchange-agent
  one_c=$stand_in
  path() { printf '%s' "$1"; }
  slash=/
  vsftpd=vsftpd-explicit
fi
cp "$agent" "$program"
cp "$language" "$folder/language.ini"

sh "$root/tests/retrieval/ftps_test_servers.sh" start "$servers" >"$work/servers.out"
trap 'sh "$root/tests/retrieval/ftps_test_servers.sh" stop "$servers"' EXIT
info() { sed -n "s/^$1=//p" "$servers/info"; }

sections="Secure"
[ -n "$(info "port.$vsftpd")" ] && sections="$sections Vsftpd"
sections="$sections Plain"

# The packages: real ZIP archives the stand-in's load can inspect, one per section.
for s in $sections; do
  db=$(echo "$s" | tr 'A-Z' 'a-z')
  mkdir -p "$work/db-$db/syslog"
  printf 'log-line Distr;DistUplSuc;1\r\n' >"$work/db-$db/stand-in-1c.scenario"
  for out in "$servers/root/out" "$servers/vsftpd-root/out"; do
    [ -d "$out" ] || continue
    "$python" - "$out/$db.zip" "$s" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr(sys.argv[2].lower() + ".xml", "<%s/>\n" % sys.argv[2])
PY
    chmod 644 "$out/$db.zip"
  done
done

{
  printf '[General]\r\nLanguage=en\r\nPingHost=127.0.0.1\r\nPathTo1Cexe=%s\r\n' "$(path "$one_c")"
  printf 'LogFile=exchange-agent.log\r\nCloseWhenDone=1\r\n'
  for s in $sections; do
    db=$(echo "$s" | tr 'A-Z' 'a-z')
    printf '[%s]\r\nSectionName=%s\r\n' "$s" "$s"
    case $s in
    Secure)
      printf 'RemoteSystem=localhost:%s\r\nSystemUser=exchange\r\nSystemPassword=s3cret\r\n' \
        "$(info port.tls-selfsigned)"
      printf 'Passive=1\r\nSecurity=explicit\r\nServerCertificate=%s\r\n' \
        "$(info fingerprint.selfsigned)"
      ;;
    Vsftpd)
      printf 'RemoteSystem=localhost:%s\r\nSystemUser=anonymous\r\nSystemPassword=guest\r\n' \
        "$(info "port.$vsftpd")"
      printf 'Passive=1\r\nSecurity=explicit\r\nServerCertificate=%s\r\n' \
        "$(info fingerprint.good)"
      ;;
    Plain)
      printf 'RemoteSystem=127.0.0.1:%s\r\nSystemUser=exchange\r\nSystemPassword=s3cret\r\n' \
        "$(info port.plain)"
      ;;
    esac
    printf 'FromFile=/out/%s.zip\r\nToFile=%s\r\nPathToDB=%s%s\r\n' "$db" \
      "$(path "$work/$db.zip")" "$(path "$work/db-$db")" "$slash"
    printf 'User=Exchange\r\nPassword=exchange-pass\r\n'
  done
} >"$folder/config.ini"

run() {
  n=$1
  status=0
  if [ "$build" = wine ]; then
    timeout 150 sh "$wine_run" "$wine_state" "$program" </dev/null >"$work/run$n.out" 2>&1 || status=$?
  else
    QT_QPA_PLATFORM=offscreen timeout 150 "$program" </dev/null >"$work/run$n.out" 2>&1 ||
      status=$?
  fi
  [ "$status" = 0 ] || fail "run $n ended with exit code $status"
  take_run "$folder" "$work" "$n"
}

run 1
log1=$work/run1.log
expect_no_text "$log1" "$(message FTPAuthorizeError)"
expect_no_text "$log1" "$(message ErrorDownloading)"
expect_no_text "$log1" "s3cret"
expect_no_text "$log1" "pass"
for s in $sections; do
  db=$(echo "$s" | tr 'A-Z' 'a-z')
  grep -Fq -- " $(message Downloading) $s  " "$log1" || fail "run 1 did not download $s"
  expect_line "$log1" "$(message SuccessLoading) $s"
  served=$servers/root/out/$db.zip
  [ "$s" = Vsftpd ] && served=$servers/vsftpd-root/out/$db.zip
  cmp -s "$served" "$work/$db.zip" || fail "$db.zip differs from the server's"
  expect_value "$work/config.after-run1.ini" "$s" NeedLoad 0
  [ -n "$(ini "$work/config.after-run1.ini" "$s" LastDownLoaded)" ] || fail "[$s] has no LastDownLoaded"
done

run 2
log2=$work/run2.log
for s in $sections; do
  expect_line "$log2" "$(message NoUpdates) $s"
  expect_value "$work/config.after-run2.ini" "$s" LastDownLoaded \
    "$(ini "$work/config.after-run1.ini" "$s" LastDownLoaded)"
done
expect_no_text "$log2" "$(message Downloading)"

if [ "$failures" -gt 0 ]; then
  echo "ftps_e2e ($build): $failures check(s) failed; the runs' output is in $work" >&2
  exit 1
fi
echo "ftps_e2e ($build): all checks passed for $sections"
