#!/bin/sh
# The whole job on one machine, twice:
#   demo-whole-job.sh PROGRAM_FOLDER STAND_IN_1C WORK_FOLDER
#
# PROGRAM_FOLDER holds exchange-agent and language.ini (its config.ini is written here);
# STAND_IN_1C is the stand-in for the 1C:Enterprise executable; WORK_FOLDER (made anew) gets
# the FTP server's files, the two databases, the publisher's key and what the runs left.
#
# A local FTP server on 127.0.0.1 (a free port) offers two sections' packages (a plain data
# package and one with a configuration file) and a signed new executable. The first run
# downloads all three, loads both packages through the stand-in and hands the new executable
# to the replacement script; the second run (of the replaced program) finds nothing new.
#
# Without a display (or with EA_DEMO_WINDOW=0) each run is offscreen, prints its log and ends
# by itself once its cycle is done ([General] CloseWhenDone=1). With a display the window opens
# and each run lasts until the window is closed.
#
# The probe needs an ICMP socket. Root has one; another user gets one in a network namespace
# of its own (unshare -rn: 127.0.0.1 is all there is in it, which is all the demo needs).
set -eu

folder=$(cd "$1" && pwd)
stand_in=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
work=$3
here=$(cd "$(dirname "$0")" && pwd)
PATH=$PATH:/usr/sbin:/sbin
# Debian's own interpreter, which has python3-pyftpdlib (a python3 earlier on PATH may not).
python=/usr/bin/python3
[ -x "$python" ] || python=python3

may_ping() {
  [ "$(id -u)" = 0 ] && return 0
  read -r low high </proc/sys/net/ipv4/ping_group_range || return 1
  for g in $(id -G); do
    [ "$g" -ge "$low" ] && [ "$g" -le "$high" ] && return 0
  done
  return 1
}

if [ -z "${EA_DEMO_NAMESPACE:-}" ] && ! may_ping; then
  if unshare -rn true 2>/dev/null; then
    echo "demo: no ICMP permission here; running in a private network namespace"
    exec env EA_DEMO_NAMESPACE=1 unshare -rn sh -c 'ip link set lo up && exec sh "$0" "$@"' \
      "$0" "$@"
  fi
  echo "demo: no ICMP permission and no user namespace: the probe will wait (see README)" >&2
fi

window=0
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ "${QT_QPA_PLATFORM:-}" != offscreen ]; then
  window=1
fi
window=${EA_DEMO_WINDOW:-$window}

rm -rf "$work"
mkdir -p "$work/ftp/out" "$work/ftp/agent" "$work/db-prices/syslog" \
  "$work/db-catalogue/syslog" "$work/keys"
work=$(cd "$work" && pwd)

# The two packages: plain data, and one whose configuration file needs the database alone.
"$python" - "$work/ftp/out" <<'EOF'
import sys, zipfile
out = sys.argv[1]
with zipfile.ZipFile(out + "/prices.zip", "w") as z:
    z.writestr("prices.xml", "<prices><item code='1' price='9.90'/></prices>\n")
with zipfile.ZipFile(out + "/catalogue.zip", "w") as z:
    z.writestr("1Cv7.MD", "configuration\n")
    z.writestr("catalogue.xml", "<catalogue/>\n")
EOF

# The publisher's side: a key pair, and a new release signed with it (here the same program,
# marked so that the replacement can be seen).
key=$work/keys/release-key.pem
openssl genpkey -algorithm ed25519 -out "$key"
public_key=$(openssl pkey -in "$key" -pubout -outform DER | tail -c 32 | base64)
release=$work/ftp/agent/exchange-agent
cp "$folder/exchange-agent" "$release"
printf '\nexchange-agent demo release 2\n' >>"$release"
# The signature is over the file's SHA-512 digest.
openssl dgst -sha512 -binary -out "$work/keys/release.sha512" "$release"
openssl pkeyutl -sign -rawin -inkey "$key" -in "$work/keys/release.sha512" -out "$release.sig"

# 1C's stand-in reports every load as a success.
for db in prices catalogue; do
  printf 'log-line Distr;DistUplSuc;1\n' >"$work/db-$db/stand-in-1c.scenario"
done

"$python" "$here/demo-ftp-server.py" --root "$work/ftp" --info "$work/ftp.port" \
  --user shop:shop-pass --user agent:agent-pass >"$work/ftp-server.log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT
i=0
while [ ! -s "$work/ftp.port" ]; do
  i=$((i + 1))
  if [ $i -gt 100 ] || ! kill -0 "$server" 2>/dev/null; then
    echo "demo: the FTP server did not start:" >&2
    cat "$work/ftp-server.log" >&2
    exit 1
  fi
  sleep 0.1
done
port=$(cat "$work/ftp.port")
echo "demo: FTP server on 127.0.0.1:$port serving $work/ftp"

close_when_done=1
[ "$window" = 1 ] && close_when_done=0
# A path inside the program folder is written relative to it, as an administrator writes one:
# the program takes it in its own folder, whatever folder it was started in.
in_folder() {
  case $1 in
    "$folder"/*) printf '%s' "${1#"$folder"/}" ;;
    *) printf '%s' "$1" ;;
  esac
}
cat >"$folder/config.ini" <<EOF
; Written by the demo: a local FTP server, 1C's stand-in, this program folder.
[General]
Language=${EA_DEMO_LANGUAGE:-ua}
PingHost=127.0.0.1
PathTo1Cexe=$(in_folder "$stand_in")
LogFile=exchange-agent.log
RunReport=runs.jsonl
CloseWhenDone=$close_when_done
[Prices]
SectionName=Prices
RemoteSystem=127.0.0.1:$port
SystemUser=shop
SystemPassword=shop-pass
FromFile=/out/prices.zip
ToFile=$(in_folder "$work/prices.zip")
PathToDB=$(in_folder "$work/db-prices/")
User=Exchange
Password=exchange-pass
[Catalogue]
SectionName=Catalogue
RemoteSystem=127.0.0.1:$port
SystemUser=shop
SystemPassword=shop-pass
FromFile=/out/catalogue.zip
ToFile=$(in_folder "$work/catalogue.zip")
PathToDB=$(in_folder "$work/db-catalogue/")
User=Exchange
Password=exchange-pass
[AutoUpdate]
SectionName=Exchange Agent
RemoteSystem=127.0.0.1:$port
SystemUser=agent
SystemPassword=agent-pass
FromFile=/agent/exchange-agent
ToFile=exchange-agent.updated
PublicKey=$public_key
EOF

# Started from the root folder, as a scheduler may start it: nothing may depend on the current
# folder.
run() {
  n=$1
  echo "demo: run $n"
  status=0
  if [ "$window" = 1 ]; then
    echo "demo: close the window when its log shows the work is done"
    (cd / && exec "$folder/exchange-agent") >"$work/run$n.out" 2>&1 || status=$?
  else
    (cd / && QT_QPA_PLATFORM=offscreen exec timeout "${EA_DEMO_RUN_SECONDS:-120}" \
      "$folder/exchange-agent") >"$work/run$n.out" 2>&1 || status=$?
    cat "$work/run$n.out"
  fi
  echo "demo: run $n ended with exit code $status"
  # What this run left, kept apart from what the next one leaves.
  cp "$folder/config.ini" "$work/config.after-run$n.ini"
  for db in prices catalogue; do
    for f in stand-in-1c.received distrib.prm distrib.log; do
      if [ -f "$work/db-$db/syslog/$f" ]; then
        mv "$work/db-$db/syslog/$f" "$work/run$n-$db-$f"
      fi
    done
  done
  [ "$status" = 0 ]
}

original=$work/exchange-agent.before
cp "$folder/exchange-agent" "$original"
run 1

# The replacement script waits for the program to end, then puts the new release in place.
i=0
while [ -e "$folder/exchange-agent.update.sh" ] && [ $i -lt 150 ]; do
  i=$((i + 1))
  sleep 0.1
done
if cmp -s "$folder/exchange-agent" "$release"; then
  echo "demo: the program was replaced by the signed release"
else
  echo "demo: the program was NOT replaced" >&2
fi

run 2
echo "demo: configuration after both runs (passwords left out):"
grep -iv 'password=' "$folder/config.ini"
