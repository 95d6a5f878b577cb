# Sourced by the FTPS test fixture and the modes benchmark: a vsftpd over TLS of their own on a
# free port of 127.0.0.1, anonymous, read-only, active and passive, with a given certificate.
#   start_vsftpd_tls FOLDER NAME ROOT CERTIFICATE IMPLICIT REUSE FORCE [WRITE]
# CERTIFICATE is a path without .pem/.key; IMPLICIT and REUSE are vsftpd's implicit_ssl and
# require_ssl_reuse (YES or NO); FORCE=YES refuses clear-text logins and data. WRITE=YES lets
# the anonymous user store files and rename them, WRITE=STORE store them only (a rename is
# refused); the folders it may write must belong to vsftpd's user "ftp". Writes
# FOLDER/NAME.conf, .log and .pid and sets vsftpd_port once it listens. Needs root (the
# anonymous login drops to vsftpd's own user).
start_vsftpd_tls() {
  write=${8:-NO}
  mkdir -p "$1/vsftpd-empty"
  chmod 755 "$1/vsftpd-empty"
  vsftpd_port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  cat >"$1/$2.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$vsftpd_port
background=NO
anonymous_enable=YES
no_anon_password=YES
anon_root=$3
local_enable=NO
write_enable=$([ "$write" = NO ] && echo NO || echo YES)
anon_upload_enable=$([ "$write" = NO ] && echo NO || echo YES)
anon_other_write_enable=$([ "$write" = YES ] && echo YES || echo NO)
anon_umask=022
pam_service_name=other
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
connect_from_port_20=NO
port_enable=YES
pasv_enable=YES
secure_chroot_dir=$1/vsftpd-empty
xferlog_enable=NO
use_localtime=NO
ssl_enable=YES
allow_anon_ssl=YES
force_anon_logins_ssl=$7
force_anon_data_ssl=$7
rsa_cert_file=$4.pem
rsa_private_key_file=$4.key
ssl_ciphers=HIGH
implicit_ssl=$5
require_ssl_reuse=$6
CONF
  # vsftpd reports start-up errors on descriptor 0.
  PATH=$PATH:/usr/sbin:/sbin setsid vsftpd "$1/$2.conf" 0<>"$1/$2.log" >/dev/null 2>&1 &
  echo $! >"$1/$2.pid"
  # Listening is all that can be seen from outside: with implicit TLS the greeting is secured.
  for _ in $(seq 50); do
    if /usr/bin/python3 - "$vsftpd_port" <<'PY' 2>/dev/null; then return 0; fi
import socket, sys
socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=1).close()
PY
    kill -0 "$(cat "$1/$2.pid")" 2>/dev/null || break
    sleep 0.1
  done
  echo "vsftpd ($2) did not start:" >&2
  cat "$1/$2.log" >&2
  return 1
}
