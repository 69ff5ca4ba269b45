#!/usr/bin/env bash
# WebDAV servers for the sync target and connector tests: rclone serving a throw-away
# folder on 127.0.0.1 with basic authentication and MD5 ETags, once over http and once
# over https with a certificate of a test authority made here by openssl. start prints
# TARVO_TEST_WEBDAV (its address), TARVO_TEST_WEBDAV_USER, TARVO_TEST_WEBDAV_PASSWORD,
# TARVO_TEST_WEBDAV_TLS (the https address) and TARVO_TEST_WEBDAV_TLS_CA (the
# authority's certificate).
set -euo pipefail
state=${TARVO_SERVICE_STATE:?TARVO_SERVICE_STATE must be set}/webdav
action=${1:?start or stop}
here=$(cd "$(dirname "$0")" && pwd)

stop() {
  for pid in "$state"/server*.pid; do
    [ -f "$pid" ] && kill "$(cat "$pid")" 2>/dev/null || true
  done
  rm -rf "$state"
}

wait_port() {
  for _ in $(seq 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then
      return 0
    fi
    sleep 0.1
  done
  return 1
}

case "$action" in
  start)
    if ! command -v rclone >/dev/null; then
      echo "webdav: rclone missing; the WebDAV tests will skip" >&2
      exit 0
    fi
    stop
    mkdir -p "$state/root/library" "$state/tls-root/library"
    port=$(python3 "$here/free_port.py")
    # Tests also write trees straight into the served folder; without --dir-cache-time 0s
    # rclone answers from folder listings it read up to five minutes before and a new
    # folder is a 404.
    rclone serve webdav "$state/root" --addr "127.0.0.1:$port" --user tarvo --pass 'dav-secret' \
      --etag-hash MD5 --dir-cache-time 0s --config /dev/null >"$state/server.log" 2>&1 &
    echo $! >"$state/server.pid"
    if ! wait_port "$port"; then
      echo "webdav: rclone did not come up; see $state/server.log" >&2
      exit 0
    fi
    echo "export TARVO_TEST_WEBDAV=http://127.0.0.1:$port/library/"
    echo "export TARVO_TEST_WEBDAV_USER=tarvo"
    echo "export TARVO_TEST_WEBDAV_PASSWORD=dav-secret"

    if ! command -v openssl >/dev/null; then
      echo "webdav: openssl missing; the WebDAV TLS tests will skip" >&2
      exit 0
    fi
    (
      cd "$state"
      openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.crt \
        -days 2 -subj "/CN=Tarvo WebDAV Test CA" -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
      openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr \
        -subj "/CN=127.0.0.1" 2>/dev/null
      printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >ext.cnf
      openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt -days 2 \
        -extfile ext.cnf 2>/dev/null
      rm -f ca.key
    )
    tls_port=$(python3 "$here/free_port.py")
    rclone serve webdav "$state/tls-root" --addr "127.0.0.1:$tls_port" --user tarvo --pass 'dav-secret' \
      --etag-hash MD5 --cert "$state/server.crt" --key "$state/server.key" --config /dev/null \
      >"$state/server-tls.log" 2>&1 &
    echo $! >"$state/server-tls.pid"
    if ! wait_port "$tls_port"; then
      echo "webdav: rclone over TLS did not come up; see $state/server-tls.log" >&2
      exit 0
    fi
    echo "export TARVO_TEST_WEBDAV_TLS=https://127.0.0.1:$tls_port/library/"
    echo "export TARVO_TEST_WEBDAV_TLS_CA=$state/ca.crt"
    ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
