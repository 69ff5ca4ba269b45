#!/usr/bin/env bash
# An SMB server for the sync target tests: a private smbd on 127.0.0.1 with its own
# configuration, password database and share in a throw-away folder; the system's samba
# set-up is never read or changed. start prints TARVO_TEST_SMB (its address),
# TARVO_TEST_SMB_USER and TARVO_TEST_SMB_PASSWORD.
set -euo pipefail
state=${TARVO_SERVICE_STATE:?TARVO_SERVICE_STATE must be set}/smb
action=${1:?start or stop}
here=$(cd "$(dirname "$0")" && pwd)

stop() {
  if [ -f "$state/smbd.pid" ]; then
    kill "$(cat "$state/smbd.pid")" 2>/dev/null || true
  fi
  rm -rf "$state"
}

case "$action" in
  start)
    if ! command -v smbd >/dev/null || ! command -v smbpasswd >/dev/null; then
      echo "smb: smbd missing; the SMB tests will skip" >&2
      exit 0
    fi
    stop
    mkdir -p "$state"/{run,lock,state,cache,private,ncalrpc,share/library}
    chmod 700 "$state/private"
    port=$(python3 "$here/free_port.py")
    user=$(id -un)
    cat >"$state/smb.conf" <<CONF
[global]
  server role = standalone server
  smb ports = $port
  interfaces = 127.0.0.1
  bind interfaces only = yes
  pid directory = $state/run
  lock directory = $state/lock
  state directory = $state/state
  cache directory = $state/cache
  private dir = $state/private
  ncalrpc dir = $state/ncalrpc
  passdb backend = tdbsam:$state/private/passdb.tdb
  log file = $state/log.%m
  load printers = no
  printing = bsd
  printcap name = /dev/null
  disable spoolss = yes
  map to guest = never
[library]
  path = $state/share
  read only = no
  valid users = $user
CONF
    printf 'smb-secret\nsmb-secret\n' | smbpasswd -c "$state/smb.conf" -s -a "$user" >"$state/smbpasswd.log" 2>&1
    # In a session of its own: on SIGTERM smbd signals its whole process group, which
    # would otherwise be the test run that started it.
    setsid smbd --foreground --no-process-group --configfile="$state/smb.conf" >"$state/smbd.log" 2>&1 &
    echo $! >"$state/smbd.pid"
    for _ in $(seq 100); do
      if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
        echo "export TARVO_TEST_SMB=smb://127.0.0.1:$port/library/library"
        echo "export TARVO_TEST_SMB_USER=$user"
        echo "export TARVO_TEST_SMB_PASSWORD=smb-secret"
        exit 0
      fi
      sleep 0.1
    done
    echo "smb: smbd did not come up; see $state/smbd.log" >&2
    exit 0
    ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
