#!/usr/bin/env bash
# Starts the app on its own X server (Xvfb with openbox) in a fresh TARVO_HOME and writes
# screenshots of what a person sees to a folder, for a look at the app without a display.
#
#   scripts/screenshots.sh [folder]      (default: build/screenshots)
#
# Builds the release tree first (make build); TARVO_APP=/path/to/tarvo skips the build
# and shoots that executable instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/build/screenshots}")

for tool in Xvfb openbox xdotool import; do
  command -v "$tool" >/dev/null || { echo "screenshots.sh: $tool is missing (make deps installs it)" >&2; exit 1; }
done
app=${TARVO_APP:-}
if [[ -z $app ]]; then
  make -C "$root" build >&2
  app=$root/build/release/app/tarvo
fi

state=$(mktemp -d)
app_pid=
cleanup() {
  if [[ -n $app_pid ]]; then kill "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; fi
  TARVO_SERVICE_STATE=$state bash "$root/scripts/services/xvfb.sh" stop
  rm -rf "$state"
}
trap cleanup EXIT

eval "$(TARVO_SERVICE_STATE=$state bash "$root/scripts/services/xvfb.sh" start)"
export DISPLAY=${TARVO_TEST_DISPLAY:?the X server did not start}
mkdir -p "$out"
rm -f "$out"/*.png

shot() {
  import -window root "$out/$1.png"
  echo "$out/$1.png"
}
n=0
click() {
  xdotool mousemove --sync "$1" "$2" click 1
}

TARVO_HOME=$state/home QT_QPA_PLATFORM=xcb "$app" >"$state/app.log" 2>&1 &
app_pid=$!
if ! window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Tarvo Reader$' | head -n 1) || [[ -z $window ]]; then
  echo "screenshots.sh: the app showed no window within 60 s" >&2
  cat "$state/app.log" >&2
  exit 1
fi
# The start is through once the library database exists; the splash fades out after it.
for _ in $(seq 1 600); do
  [[ -f $state/home/documents/bookData.db ]] && break
  kill -0 "$app_pid" 2>/dev/null || { echo "screenshots.sh: the app exited" >&2; cat "$state/app.log" >&2; exit 1; }
  sleep 0.1
done
sleep 3
shot 1-start

# The sheet of what is new closes with Escape; then each destination of the rail, whose
# rows sit at these offsets in the window (Settings at its foot).
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool key Escape
sleep 1
for page in library:153 categories:202 count:250 settings:$((HEIGHT - 38)); do
  click $((X + 88)) $((Y + ${page#*:}))
  sleep 1
  shot "$((++n + 1))-${page%%:*}"
done

kill -0 "$app_pid" 2>/dev/null || { echo "screenshots.sh: the app exited" >&2; cat "$state/app.log" >&2; exit 1; }
