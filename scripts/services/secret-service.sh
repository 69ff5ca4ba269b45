#!/usr/bin/env bash
# A private Secret Service for the keychain tests: its own D-Bus session bus and an
# unlocked gnome-keyring with only the secrets component, in a throw-away home.
# start prints the export lines the tests need; stop ends both daemons.
set -euo pipefail
state=${TARVO_SERVICE_STATE:?TARVO_SERVICE_STATE must be set}/secret-service
action=${1:?start or stop}

stop() {
  for name in keyring dbus; do
    if [ -f "$state/$name.pid" ]; then
      kill "$(cat "$state/$name.pid")" 2>/dev/null || true
      rm -f "$state/$name.pid"
    fi
  done
  rm -rf "$state"
}

case "$action" in
  start)
    if ! command -v dbus-daemon >/dev/null || ! command -v gnome-keyring-daemon >/dev/null; then
      echo "secret-service: dbus-daemon or gnome-keyring-daemon missing; keychain tests will skip" >&2
      exit 0
    fi
    stop
    mkdir -p "$state/home" "$state/runtime"
    chmod 700 "$state/runtime"
    address=$(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=3 3>"$state/dbus.pid")
    address=$(printf '%s' "$address" | head -n1)
    # In the foreground, so its pid is ours to stop; the password comes on stdin.
    env HOME="$state/home" XDG_RUNTIME_DIR="$state/runtime" XDG_DATA_HOME="$state/home/.local/share" \
      DBUS_SESSION_BUS_ADDRESS="$address" \
      gnome-keyring-daemon --foreground --unlock --components=secrets \
      < <(printf 'tarvo-test\n') >"$state/keyring.log" 2>&1 &
    echo $! >"$state/keyring.pid"
    # Wait until the daemon owns the Secret Service name on the bus.
    for _ in $(seq 50); do
      if DBUS_SESSION_BUS_ADDRESS="$address" dbus-send --session --print-reply --dest=org.freedesktop.DBus \
          /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null \
          | grep -q 'boolean true'; then
        echo "export DBUS_SESSION_BUS_ADDRESS=$address"
        echo "export TARVO_TEST_SECRET_SERVICE=1"
        exit 0
      fi
      sleep 0.1
    done
    echo "secret-service: the keyring did not come up; see $state/keyring.log" >&2
    stop
    exit 0
    ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
