#!/usr/bin/env bash
# An X server with a small window manager for the tests that need real windows
# (maximize, full screen, moves). Prints "export TARVO_TEST_DISPLAY=:N" on start.
set -euo pipefail
state=${TARVO_SERVICE_STATE:?TARVO_SERVICE_STATE is not set}/xvfb
action=${1:?start or stop}

case "$action" in
  start)
    if ! command -v Xvfb >/dev/null || ! command -v openbox >/dev/null; then
      echo "xvfb.sh: Xvfb or openbox missing; the X11 tests will skip" >&2
      exit 0
    fi
    mkdir -p "$state"
    # A free display number: no lock file and no socket.
    display=
    for n in $(seq 90 190); do
      if [[ ! -e /tmp/.X$n-lock && ! -e /tmp/.X11-unix/X$n ]]; then display=$n; break; fi
    done
    [[ -n $display ]] || { echo "xvfb.sh: no free display number" >&2; exit 1; }
    Xvfb ":$display" -screen 0 1600x1000x24 -nolisten tcp >"$state/xvfb.log" 2>&1 &
    echo $! >"$state/xvfb.pid"
    for _ in $(seq 1 100); do
      [[ -e /tmp/.X11-unix/X$display ]] && break
      sleep 0.05
    done
    [[ -e /tmp/.X11-unix/X$display ]] || { echo "xvfb.sh: Xvfb did not start" >&2; cat "$state/xvfb.log" >&2; exit 1; }
    DISPLAY=":$display" openbox --sm-disable >"$state/openbox.log" 2>&1 &
    echo $! >"$state/openbox.pid"
    # openbox is up once it has claimed the window manager selection.
    for _ in $(seq 1 100); do
      if DISPLAY=":$display" xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then break; fi
      sleep 0.05
    done
    echo "export TARVO_TEST_DISPLAY=:$display"
    ;;
  stop)
    for name in openbox xvfb; do
      if [[ -f $state/$name.pid ]]; then
        kill "$(cat "$state/$name.pid")" 2>/dev/null || true
        rm -f "$state/$name.pid"
      fi
    done
    ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
