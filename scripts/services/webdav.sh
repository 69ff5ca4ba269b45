#!/usr/bin/env bash
# A WebDAV server for the sync target tests: rclone serving a throw-away folder on
# 127.0.0.1 with basic authentication. start prints TARVO_TEST_WEBDAV (its address),
# TARVO_TEST_WEBDAV_USER and TARVO_TEST_WEBDAV_PASSWORD.
set -euo pipefail
state=${TARVO_SERVICE_STATE:?TARVO_SERVICE_STATE must be set}/webdav
action=${1:?start or stop}
here=$(cd "$(dirname "$0")" && pwd)

stop() {
  if [ -f "$state/server.pid" ]; then
    kill "$(cat "$state/server.pid")" 2>/dev/null || true
  fi
  rm -rf "$state"
}

case "$action" in
  start)
    if ! command -v rclone >/dev/null; then
      echo "webdav: rclone missing; the WebDAV tests will skip" >&2
      exit 0
    fi
    stop
    mkdir -p "$state/root/library"
    port=$(python3 "$here/free_port.py")
    rclone serve webdav "$state/root" --addr "127.0.0.1:$port" --user tarvo --pass 'dav-secret' \
      --config /dev/null >"$state/server.log" 2>&1 &
    echo $! >"$state/server.pid"
    for _ in $(seq 100); do
      if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
        echo "export TARVO_TEST_WEBDAV=http://127.0.0.1:$port/library/"
        echo "export TARVO_TEST_WEBDAV_USER=tarvo"
        echo "export TARVO_TEST_WEBDAV_PASSWORD=dav-secret"
        exit 0
      fi
      sleep 0.1
    done
    echo "webdav: rclone did not come up; see $state/server.log" >&2
    exit 0
    ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
