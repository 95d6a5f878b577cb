#!/bin/sh
# Starts or stops the integration tests' FTP server (tests/retrieval/ftp_test_server.py).
#   ftp_test_server.sh start <folder>   serve <folder>/root, port in <folder>/info
#   ftp_test_server.sh stop <folder>    end the server started there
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
  mkdir -p "$folder/root"
  # Debian's own interpreter: it is the one python3-pyftpdlib belongs to.
  setsid /usr/bin/python3 "$here/ftp_test_server.py" --root "$folder/root" --info "$folder/info" \
    </dev/null >"$folder/log" 2>&1 &
  echo $! >"$folder/pid"
  tries=0
  while [ ! -s "$folder/info" ]; do
    tries=$((tries + 1))
    if [ $tries -gt 100 ] || ! kill -0 "$(cat "$folder/pid")" 2>/dev/null; then
      echo "the FTP test server did not start:" >&2
      cat "$folder/log" >&2
      exit 1
    fi
    sleep 0.1
  done
  echo "FTP test server on 127.0.0.1:$(cat "$folder/info"), pid $(cat "$folder/pid")"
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
