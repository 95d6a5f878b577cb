#!/bin/sh
# End to end for the Windows build under Wine: ExchangeAgent.exe against a real FTP server on
# 127.0.0.1 (run on this machine) and the Windows stand-in 1C, twice. Every local path of the
# configuration is relative to the program folder and each run starts in C:\Windows\System32,
# as Task Scheduler starts a program: the files must land in the program folder all the same.
#   wine_e2e.sh EXCHANGE_AGENT_EXE STAND_IN_1C_EXE LANGUAGE_INI WINE_RUN WINE_STATE WORK_FOLDER
# LANGUAGE_INI is the Windows build's catalog (ANSI); WINE_RUN and WINE_STATE are the build's
# Wine runner (cmake/wine-run.sh) and its state folder.
set -eu

agent=$1
stand_in=$2
language=$3
wine_run=$4
wine_state=$5
work=$6
python=/usr/bin/python3
[ -x "$python" ] || python=python3
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

. "$here/e2e_checks.sh"
expect_line() {
  tr -d '\r' <"$1" | grep -Fqx -- "$2" || fail "$(basename "$1") lacks the line: $2"
}
expect_no_text() {
  if grep -Fq -- "$2" "$1"; then fail "$(basename "$1") holds: $2"; fi
}
# The path as a Windows program under Wine sees it (drive Z: is the root).
win() { printf 'Z:%s' "$1" | tr '/' '\\'; }

rm -rf "$work"
folder=$work/program
mkdir -p "$folder/db-prices/syslog" "$folder/db-catalogue/syslog" "$work/ftp/out" \
  "$work/ftp/agent" "$work/keys"
work=$(cd "$work" && pwd -P)
folder=$work/program
cp "$agent" "$folder/ExchangeAgent.exe"
cp "$language" "$folder/language.ini"
cp "$stand_in" "$folder/stand-in-1c.exe"

"$python" - "$work/ftp/out" <<'PY'
import sys, zipfile
out = sys.argv[1]
with zipfile.ZipFile(out + "/prices.zip", "w") as z:
    z.writestr("prices.xml", "<prices/>\n")
with zipfile.ZipFile(out + "/catalogue.zip", "w") as z:
    z.writestr("1Cv7.MD", "configuration\n")
PY
key=$work/keys/release-key.pem
openssl genpkey -algorithm ed25519 -out "$key"
public_key=$(openssl pkey -in "$key" -pubout -outform DER | tail -c 32 | base64)
release=$work/ftp/agent/ExchangeAgent.exe
cp "$agent" "$release"
printf '\r\nExchangeAgent release 2\r\n' >>"$release"
openssl dgst -sha512 -binary -out "$work/keys/release.sha512" "$release"
openssl pkeyutl -sign -rawin -inkey "$key" -in "$work/keys/release.sha512" -out "$release.sig"
for db in prices catalogue; do
  printf 'log-line Distr;DistUplSuc;1\r\n' >"$folder/db-$db/stand-in-1c.scenario"
done

"$python" "$root/scripts/demo-ftp-server.py" --root "$work/ftp" --info "$work/ftp.port" \
  --user shop:shop-pass --user agent:agent-pass >"$work/ftp-server.log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT
i=0
while [ ! -s "$work/ftp.port" ]; do
  i=$((i + 1))
  if [ $i -gt 100 ]; then
    cat "$work/ftp-server.log" >&2
    exit 1
  fi
  sleep 0.1
done
port=$(cat "$work/ftp.port")

{
  printf '[General]\r\nLanguage=en\r\nPingHost=127.0.0.1\r\n'
  printf 'PathTo1Cexe=stand-in-1c.exe\r\nLogFile=exchange-agent.log\r\nCloseWhenDone=1\r\nRunReport=runs.jsonl\r\n'
  for s in Prices:prices Catalogue:catalogue; do
    name=${s%%:*}
    db=${s#*:}
    printf '[%s]\r\nSectionName=%s\r\nRemoteSystem=127.0.0.1:%s\r\n' "$name" "$name" "$port"
    printf 'SystemUser=shop\r\nSystemPassword=shop-pass\r\nFromFile=/out/%s.zip\r\n' "$db"
    printf 'ToFile=%s.zip\r\nPathToDB=db-%s\\\r\n' "$db" "$db"
    printf 'User=Exchange\r\nPassword=exchange-pass\r\n'
  done
  printf '[AutoUpdate]\r\nSectionName=Exchange Agent\r\nRemoteSystem=127.0.0.1:%s\r\n' "$port"
  printf 'SystemUser=agent\r\nSystemPassword=agent-pass\r\nFromFile=/agent/ExchangeAgent.exe\r\n'
  printf 'ToFile=ExchangeAgent.exe.updated\r\nPublicKey=%s\r\n' "$public_key"
} >"$folder/config.ini"

# Wine's C:\Windows\System32, made by the prefix's first program.
system32=$wine_state/prefix/drive_c/windows/system32
if [ ! -d "$system32" ]; then
  sh "$wine_run" "$wine_state" cmd.exe /c exit 0 </dev/null >/dev/null 2>&1 || true
fi
[ -d "$system32" ] || fail "no System32 folder in the Wine prefix"
ls "$system32" >"$work/system32.before"

run() {
  n=$1
  status=0
  (cd "$system32" && exec timeout 150 sh "$wine_run" "$wine_state" "$folder/ExchangeAgent.exe") \
    </dev/null >"$work/run$n.out" 2>&1 || status=$?
  [ "$status" = 0 ] || fail "run $n ended with exit code $status"
  take_run "$folder" "$work" "$n"
  for db in prices catalogue; do
    for f in stand-in-1c.received distrib.prm; do
      if [ -f "$folder/db-$db/syslog/$f" ]; then mv "$folder/db-$db/syslog/$f" "$work/run$n-$db-$f"; fi
    done
  done
}

run 1
i=0
while [ -e "$folder/ExchangeAgent.cmd" ] && [ $i -lt 600 ]; do
  i=$((i + 1))
  sleep 0.1
done
[ ! -e "$folder/ExchangeAgent.cmd" ] || fail "the replacement script did not end within a minute"
run 2

log1=$work/run1.log
log2=$work/run2.log
[ "$(head -n 1 "$log1" | tr -d '\r')" = "$(message Connected)" ] ||
  fail "the first log line of run 1 is not the Connected text"
for section in Prices Catalogue "Exchange Agent"; do
  grep -Fq -- " $(message Downloading) $section  " "$log1" || fail "run 1 did not download $section"
done
expect_line "$log1" "$(message SuccessLoading) Prices"
expect_line "$log1" "$(message SuccessLoading) Catalogue"
expect_no_text "$log1" "pass"
for section in Prices Catalogue AutoUpdate; do
  expect_value "$work/config.after-run1.ini" "$section" NeedLoad 0
  [ -n "$(ini "$work/config.after-run1.ini" "$section" LastDownLoaded)" ] ||
    fail "[$section] has no LastDownLoaded"
done
for db in prices catalogue; do
  received=$work/run1-$db-stand-in-1c.received
  if [ ! -f "$received" ]; then
    fail "1C was not started for $db"
    continue
  fi
  expect_line "$received" "d=$(win "$folder/db-$db")\\"
  expect_line "$received" "n=Exchange"
  expect_line "$received" "p=exchange-pass"
  expect_line "$received" "@=$(win "$folder/db-$db")\\syslog\\distrib.prm"
done
expect_line "$work/run1-prices-distrib.prm" "SharedMode=1"
expect_line "$work/run1-catalogue-distrib.prm" "SharedMode=0"
cmp -s "$folder/ExchangeAgent.exe" "$release" || fail "the program was not replaced"
cmp -s "$folder/ExchangeAgent.exe.updated" "$release" || fail "the replacement file is not kept"
[ ! -e "$folder/ExchangeAgent.cmd" ] || fail "the replacement script is still there"
[ ! -e "$folder/ExchangeAgent.exe.old" ] || fail "the old program was not removed"

cmp -s "$folder/prices.zip" "$work/ftp/out/prices.zip" || fail "prices.zip is not in the program folder"
ls "$system32" >"$work/system32.after"
cmp -s "$work/system32.before" "$work/system32.after" ||
  fail "the runs left files in System32: $(comm -13 "$work/system32.before" "$work/system32.after" | tr '\n' ' ')"

for section in Prices Catalogue "Exchange Agent"; do
  expect_line "$log2" "$(message NoUpdates) $section"
done
expect_no_text "$log2" "$(message Downloading)"
for db in prices catalogue; do
  [ ! -e "$work/run2-$db-stand-in-1c.received" ] || fail "run 2 started 1C for $db"
done
for section in Prices Catalogue AutoUpdate; do
  expect_value "$work/config.after-run2.ini" "$section" LastDownLoaded \
    "$(ini "$work/config.after-run1.ini" "$section" LastDownLoaded)"
done

check_run_report "$folder/runs.jsonl"

if [ "$failures" -gt 0 ]; then
  echo "wine_e2e: $failures check(s) failed; the runs' output is in $work" >&2
  exit 1
fi
echo "wine_e2e: all checks passed"
