# Sourced by the benchmarks' scripts: a vsftpd of their own on a free port of 127.0.0.1,
# read-only, active mode only; anonymous (any password), or with LOCAL_USER a login of that
# system account with its password (checked by PAM, as users log in), then anonymous is off.
#   start_vsftpd WORK_FOLDER ROOT [LOCAL_USER]
# Sets vsftpd_port and vsftpd_pid once the server greets; the caller ends it by that PID.
# Needs root (the logins drop to vsftpd's own user or to the account).
start_vsftpd() {
  mkdir -p "$1/vsftpd-empty"
  chmod 755 "$1/vsftpd-empty"
  # A free port: ask the kernel for one and let it go again.
  vsftpd_port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  # Only that account may log in.
  [ -z "${3:-}" ] || echo "$3" >"$1/vsftpd.users"
  cat >"$1/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$vsftpd_port
background=NO
$(if [ -n "${3:-}" ]; then
    printf 'anonymous_enable=NO\nlocal_enable=YES\nlocal_root=%s\nchroot_local_user=YES\n' "$2"
    printf 'pam_service_name=vsftpd\nuserlist_enable=YES\nuserlist_deny=NO\n'
    printf 'userlist_file=%s/vsftpd.users\n' "$1"
  else
    printf 'anonymous_enable=YES\nno_anon_password=NO\nanon_root=%s\n' "$2"
    printf 'local_enable=NO\npam_service_name=other\n'
  fi)
write_enable=NO
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
connect_from_port_20=NO
port_enable=YES
pasv_enable=NO
secure_chroot_dir=$1/vsftpd-empty
xferlog_enable=NO
max_clients=0
max_per_ip=0
CONF
  # vsftpd reports start-up errors on descriptor 0.
  PATH=$PATH:/usr/sbin:/sbin vsftpd "$1/vsftpd.conf" 0<>"$1/vsftpd.log" >/dev/null 2>&1 &
  vsftpd_pid=$!
  # A misconfigured vsftpd still answers, with "500 OOPS": wait for a real greeting.
  for _ in $(seq 50); do
    if /usr/bin/python3 - "$vsftpd_port" <<'PY' 2>/dev/null; then return 0; fi
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=1)
sys.exit(0 if s.recv(100).startswith(b"220") else 1)
PY
    sleep 0.1
  done
  echo "vsftpd did not start:" >&2
  cat "$1/vsftpd.log" >&2
  return 1
}
