# Sourced by the benchmarks' scripts: a vsftpd of their own on a free port of 127.0.0.1,
# anonymous (any password), read-only, active mode only.
#   start_vsftpd WORK_FOLDER ANONYMOUS_ROOT
# Sets vsftpd_port and vsftpd_pid once the server greets; the caller ends it by that PID.
# Needs root (the anonymous login drops to vsftpd's own user).
start_vsftpd() {
  mkdir -p "$1/vsftpd-empty"
  chmod 755 "$1/vsftpd-empty"
  # A free port: ask the kernel for one and let it go again.
  vsftpd_port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  cat >"$1/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$vsftpd_port
background=NO
anonymous_enable=YES
no_anon_password=NO
anon_root=$2
local_enable=NO
write_enable=NO
pam_service_name=other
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
