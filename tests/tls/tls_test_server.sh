#!/bin/sh
# Starts or stops the TLS tests' servers (tls_test_server.py) with certificates made afresh.
#   tls_test_server.sh start <folder>   certificates in <folder>/certs, ports and fingerprints
#                                       in <folder>/info
#   tls_test_server.sh stop <folder>    end the servers started there
set -eu
action=$1
folder=$2
here=$(cd "$(dirname "$0")" && pwd)

case "$action" in
start)
  if [ -f "$folder/pid" ]; then
    kill "$(cat "$folder/pid")" 2>/dev/null || true
  fi
  rm -rf "$folder"
  mkdir -p "$folder"
  sh "$here/make_test_certs.sh" "$folder/certs"
  setsid /usr/bin/python3 "$here/tls_test_server.py" --certs "$folder/certs" \
    --info "$folder/ports" </dev/null >"$folder/log" 2>&1 &
  echo $! >"$folder/pid"
  tries=0
  while [ ! -s "$folder/ports" ]; do
    tries=$((tries + 1))
    if [ $tries -gt 100 ] || ! kill -0 "$(cat "$folder/pid")" 2>/dev/null; then
      echo "the TLS test servers did not start:" >&2
      cat "$folder/log" >&2
      exit 1
    fi
    sleep 0.1
  done
  { cat "$folder/ports"; sed 's/^/fingerprint./' "$folder/certs/fingerprints"
    sed 's/^/keypin./' "$folder/certs/keypins"; } >"$folder/info.tmp"
  mv "$folder/info.tmp" "$folder/info"
  echo "TLS test servers on 127.0.0.1, pid $(cat "$folder/pid"):"
  cat "$folder/info"
  ;;
stop)
  if [ -f "$folder/pid" ]; then
    kill "$(cat "$folder/pid")" 2>/dev/null || true
    rm -f "$folder/pid"
  fi
  ;;
*)
  echo "usage: $0 start|stop <folder>" >&2
  exit 2
  ;;
esac
