#!/usr/bin/env bash
# A second FTP server for the connector tests: vsftpd on 127.0.0.1, which has no MLSD, so
# listings go through CWD and the Unix LIST form. Anonymous and writable inside a
# throw-away folder, with its own configuration; the system's vsftpd set-up is never read
# or changed. start prints TARVO_TEST_VSFTPD (its address); without vsftpd it prints
# nothing and the tests skip. Each transfer's bytes are logged in
# $TARVO_SERVICE_STATE/vsftpd/vsftpd.log ("OK|FAIL DOWNLOAD: Client "…", "/PATH", N bytes").
set -euo pipefail
state=${TARVO_SERVICE_STATE:?TARVO_SERVICE_STATE must be set}/vsftpd
action=${1:?start or stop}
here=$(cd "$(dirname "$0")" && pwd)
vsftpd=/usr/sbin/vsftpd

stop() {
  if [ -f "$state/vsftpd.pid" ]; then
    kill "$(cat "$state/vsftpd.pid")" 2>/dev/null || true
  fi
  rm -rf "$state"
}

case "$action" in
  start)
    if [ ! -x "$vsftpd" ] || ! id ftp >/dev/null 2>&1; then
      echo "vsftpd: vsftpd missing; its FTP tests will skip" >&2
      exit 0
    fi
    stop
    # vsftpd refuses a chroot the anonymous user can write to: the root is ours, the
    # folder inside it the ftp user's.
    mkdir -p "$state/empty" "$state/root/library"
    chmod 755 "$state" "$state/empty" "$state/root"
    chown ftp "$state/root/library"
    port=$(python3 "$here/free_port.py")
    cat >"$state/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$port
background=NO
anonymous_enable=YES
no_anon_password=YES
anon_root=$state/root
local_enable=NO
write_enable=YES
anon_upload_enable=YES
anon_mkdir_write_enable=YES
anon_other_write_enable=YES
anon_world_readable_only=NO
anon_umask=022
pasv_enable=YES
pasv_min_port=40100
pasv_max_port=40199
secure_chroot_dir=$state/empty
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
xferlog_enable=YES
dual_log_enable=NO
vsftpd_log_file=$state/vsftpd.log
use_localtime=NO
max_clients=50
max_per_ip=50
CONF
    setsid "$vsftpd" "$state/vsftpd.conf" >"$state/server.log" 2>&1 &
    echo $! >"$state/vsftpd.pid"
    for _ in $(seq 100); do
      if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
        echo "export TARVO_TEST_VSFTPD=ftp://127.0.0.1:$port/library"
        exit 0
      fi
      sleep 0.1
    done
    echo "vsftpd: vsftpd did not come up; see $state/server.log" >&2
    exit 0
    ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
