#!/usr/bin/env bash
# The cloud drives' stand-ins: one python3 process serving the token broker, Microsoft
# Graph, Dropbox, Baidu Netdisk (xpan and PCS upload), Cloudreve v4 (under "/cloudreve")
# and a Komga book server (under "/komga") on one HTTPS port, and their download and upload-session addresses on a
# second, with a certificate of a test authority made here by openssl.
# start prints TARVO_TEST_CLOUD (the API host), TARVO_TEST_CLOUD_DOWNLOADS (the second
# host) and TARVO_TEST_CLOUD_CA.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
state=${TARVO_SERVICE_STATE:?TARVO_SERVICE_STATE must be set}/cloud-standins
action=${1:?start or stop}
# shellcheck source=lib/test-authority.bash
. "$here/lib/test-authority.bash"

stop() {
  if [ -f "$state/server.pid" ]; then
    kill "$(cat "$state/server.pid")" 2>/dev/null || true
  fi
  rm -rf "$state"
}

case "$action" in
  start)
    for tool in python3 openssl; do
      if ! command -v "$tool" >/dev/null; then
        echo "cloud-standins: $tool missing; the cloud drive tests will skip" >&2
        exit 0
      fi
    done
    stop
    mkdir -p "$state"
    cd "$state"
    make_test_authority "Tarvo Cloud Test CA"
    python3 -B "$here/cloud_standin_server.py" --cert server.crt --key server.key --port-file ports \
      >server.log 2>&1 &
    echo $! >server.pid
    for _ in $(seq 100); do
      [ -s ports ] && break
      sleep 0.1
    done
    if [ ! -s ports ]; then
      echo "cloud-standins: the server did not come up; see $state/server.log" >&2
      exit 0
    fi
    read -r api downloads <ports || true
    echo "export TARVO_TEST_CLOUD=https://127.0.0.1:$api"
    echo "export TARVO_TEST_CLOUD_DOWNLOADS=https://127.0.0.1:$downloads"
    echo "export TARVO_TEST_CLOUD_CA=$state/ca.crt"
    ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
