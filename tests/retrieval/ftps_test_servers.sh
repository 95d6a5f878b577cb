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

free_port() {
  "$python" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# vsftpd NAME IMPLICIT REUSE
vsftpd_endpoint() {
  name=$1
  port=$(free_port)
  cat >"$folder/$name.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$port
background=NO
anonymous_enable=YES
no_anon_password=YES
anon_root=$folder/vsftpd-root
local_enable=NO
write_enable=NO
pam_service_name=other
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
connect_from_port_20=NO
port_enable=YES
pasv_enable=YES
secure_chroot_dir=$folder/empty
xferlog_enable=NO
use_localtime=NO
ssl_enable=YES
allow_anon_ssl=YES
force_anon_logins_ssl=YES
force_anon_data_ssl=YES
rsa_cert_file=$folder/certs/good.pem
rsa_private_key_file=$folder/certs/good.key
ssl_ciphers=HIGH
implicit_ssl=$2
require_ssl_reuse=$3
CONF
  # vsftpd reports start-up errors on descriptor 0.
  setsid vsftpd "$folder/$name.conf" 0<>"$folder/$name.log" >/dev/null 2>&1 &
  echo $! >"$folder/$name.pid"
  # It listens once it has read its configuration; a port taken meanwhile shows in its log.
  tries=0
  until "$python" - "$port" <<'PY' 2>/dev/null; do
import socket, sys
socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=1).close()
PY
    tries=$((tries + 1))
    if [ $tries -gt 50 ] || ! kill -0 "$(cat "$folder/$name.pid")" 2>/dev/null; then
      echo "vsftpd ($name) did not start:" >&2
      cat "$folder/$name.log" >&2
      exit 1
    fi
    sleep 0.1
  done
  echo "port.$name=$port" >>"$folder/ports"
}

case "$action" in
start)
  stop
  rm -rf "$folder"
  mkdir -p "$folder/root" "$folder/empty"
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
    chmod -R go-w,a+rX "$folder/vsftpd-root" "$folder/empty"
    vsftpd_endpoint vsftpd-explicit NO YES
    vsftpd_endpoint vsftpd-implicit YES YES
    vsftpd_endpoint vsftpd-explicit-noreuse NO NO
    vsftpd_endpoint vsftpd-implicit-noreuse YES NO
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
