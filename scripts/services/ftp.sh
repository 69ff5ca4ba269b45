#!/usr/bin/env bash
# An FTP server for the sync target and connector tests: pyftpdlib on 127.0.0.1 (MLSD,
# EPSV, SIZE, REST) over a throw-away folder, with a user who may write and one who may
# only read. start prints TARVO_TEST_FTP (its address), TARVO_TEST_FTP_USER,
# TARVO_TEST_FTP_PASSWORD, TARVO_TEST_FTP_READER and TARVO_TEST_FTP_READER_PASSWORD; and a
# second server that a test kills mid-transfer: TARVO_TEST_FTP_DROP and its
# TARVO_TEST_FTP_DROP_PID (same user).
set -euo pipefail
state=${TARVO_SERVICE_STATE:?TARVO_SERVICE_STATE must be set}/ftp
action=${1:?start or stop}
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3

stop() {
  for pid in "$state/server.pid" "$state/drop.pid"; do
    if [ -f "$pid" ]; then
      kill "$(cat "$pid")" 2>/dev/null || true
    fi
  done
  rm -rf "$state"
}

case "$action" in
  start)
    if ! "$python" -c 'import pyftpdlib' 2>/dev/null; then
      echo "ftp: pyftpdlib missing; the FTP tests will skip" >&2
      exit 0
    fi
    stop
    mkdir -p "$state/root/library" "$state/drop/library"
    serve() { # root, port, log
      "$python" - "$1" "$2" >"$3" 2>&1 <<'PY' &
import sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

authorizer = DummyAuthorizer()
authorizer.add_user("tarvo", "ftp-secret", sys.argv[1], perm="elradfmw")
authorizer.add_user("reader", "ftp-reader", sys.argv[1], perm="elr")
FTPHandler.authorizer = authorizer
FTPHandler.passive_ports = range(40000, 40100)
FTPServer(("127.0.0.1", int(sys.argv[2])), FTPHandler).serve_forever()
PY
    }
    port=$(python3 "$here/free_port.py")
    serve "$state/root" "$port" "$state/server.log"
    echo $! >"$state/server.pid"
    drop=$(python3 "$here/free_port.py")
    serve "$state/drop" "$drop" "$state/drop.log"
    echo $! >"$state/drop.pid"
    for _ in $(seq 100); do
      if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && (exec 3<>"/dev/tcp/127.0.0.1/$drop") 2>/dev/null; then
        echo "export TARVO_TEST_FTP=ftp://127.0.0.1:$port/library"
        echo "export TARVO_TEST_FTP_USER=tarvo"
        echo "export TARVO_TEST_FTP_PASSWORD=ftp-secret"
        echo "export TARVO_TEST_FTP_READER=reader"
        echo "export TARVO_TEST_FTP_READER_PASSWORD=ftp-reader"
        echo "export TARVO_TEST_FTP_DROP=ftp://127.0.0.1:$drop/library"
        echo "export TARVO_TEST_FTP_DROP_PID=$(cat "$state/drop.pid")"
        exit 0
      fi
      sleep 0.1
    done
    echo "ftp: pyftpdlib did not come up; see $state/server.log" >&2
    exit 0
    ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
