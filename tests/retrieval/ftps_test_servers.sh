#!/bin/sh
# Starts or stops the FTP-over-TLS tests' servers on 127.0.0.1, with certificates made afresh
# (tests/tls/make_test_certs.sh):
#   ftps_test_servers.sh start <folder>   certificates in <folder>/certs; ports and fingerprints
#                                         in <folder>/info
#   ftps_test_servers.sh stop <folder>    end the servers started there
# pyftpdlib (ftps_test_server.py) shows each certificate of the tests over explicit TLS, and a
# clear-text server. vsftpd, where it can run (it needs root), serves the same package with the
# good certificate over explicit and over implicit TLS, each once with its default
# require_ssl_reuse=YES (data connections must resume the control connection's session) and
# once with NO, for a system's TLS that cannot resume (Wine's).
set -eu
action=$1
folder=$2
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3

stop() {
  for pid in "$folder"/*.pid; do
    [ -f "$pid" ] || continue
    kill "$(cat "$pid")" 2>/dev/null || true
    rm -f "$pid"
  done
}

# wait_for FILE PIDFILE LOG: until FILE is there, or the server is gone, for up to 10 s.
wait_for() {
  tries=0
  while [ ! -s "$1" ]; do
    tries=$((tries + 1))
    if [ $tries -gt 100 ] || ! kill -0 "$(cat "$2")" 2>/dev/null; then
      echo "an FTPS test server did not start:" >&2
      cat "$3" >&2
      exit 1
    fi
    sleep 0.1
  done
}

. "$here/vsftpd_tls.sh"
# vsftpd NAME IMPLICIT REUSE: one endpoint with the good certificate, TLS demanded.
vsftpd_endpoint() {
  start_vsftpd_tls "$folder" "$1" "$folder/vsftpd-root" "$folder/certs/good" "$2" "$3" YES "${4:-NO}"
  echo "port.$1=$vsftpd_port" >>"$folder/ports"
}

case "$action" in
start)
  stop
  rm -rf "$folder"
  mkdir -p "$folder/root"
  sh "$here/../tls/make_test_certs.sh" "$folder/certs"
  setsid "$python" "$here/ftps_test_server.py" --root "$folder/root" --certs "$folder/certs" \
    --info "$folder/pyftpdlib.ports" </dev/null >"$folder/pyftpdlib.log" 2>&1 &
  echo $! >"$folder/pyftpdlib.pid"
  wait_for "$folder/pyftpdlib.ports" "$folder/pyftpdlib.pid" "$folder/pyftpdlib.log"
  cp "$folder/pyftpdlib.ports" "$folder/ports"
  if [ "$(id -u)" = 0 ] && command -v vsftpd >/dev/null 2>&1; then
    # vsftpd's root must not be writable by the anonymous user it serves.
    mkdir -p "$folder/vsftpd-root"
    cp -rp "$folder/root/out" "$folder/vsftpd-root/"
    chmod -R go-w,a+rX "$folder/vsftpd-root"
    # A head office's folder for the run reports: the anonymous user may write there only.
    mkdir -p "$folder/vsftpd-root/reports"
    chown ftp "$folder/vsftpd-root/reports"
    vsftpd_endpoint vsftpd-explicit NO YES
    vsftpd_endpoint vsftpd-implicit YES YES
    vsftpd_endpoint vsftpd-explicit-noreuse NO NO
    vsftpd_endpoint vsftpd-implicit-noreuse YES NO
    vsftpd_endpoint vsftpd-upload NO YES YES
    vsftpd_endpoint vsftpd-upload-noreuse NO NO YES
    vsftpd_endpoint vsftpd-norename NO NO STORE
  else
    echo "no vsftpd endpoints: vsftpd needs root here" >&2
  fi
  { cat "$folder/ports"; sed 's/^/fingerprint./' "$folder/certs/fingerprints"; } >"$folder/info.tmp"
  mv "$folder/info.tmp" "$folder/info"
  echo "FTPS test servers on 127.0.0.1:"
  cat "$folder/info"
  ;;
stop)
  stop
  ;;
*)
  echo "usage: $0 start|stop <folder>" >&2
  exit 2
  ;;
esac
