#!/usr/bin/env bash
# Starts the app on its own X server (Xvfb with openbox) in a fresh TARVO_HOME and writes
# screenshots of what a person sees to a folder, for a look at the app without a display.
#
#   scripts/screenshots.sh [folder] [book]   (default folder: build/screenshots)
#
# With a book (a text book, say tests/fixtures/reader_session/pandoc-book.epub) the app
# is handed the file at start, imports it, and the script also opens it from the library
# and shoots its reading page, a page turn and the reader menu. With DETAILS=1 a click on
# the cover opens the book's details instead, shot at window widths of 900 and 500.
# Builds the release tree first (make build); TARVO_APP=/path/to/tarvo skips the build
# and shoots that executable instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/build/screenshots}")
book=${2:+$(realpath "$2")}

for tool in Xvfb openbox xdotool import ${2:+sqlite3}; do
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

if [[ -n $book ]]; then
  # A click on a cover opens the book (with direct reading on; else its details); without today's
  # reading progress the first cover stands where the clicks below expect it.
  mkdir -p "$state/home"
  direct=true
  [[ ${DETAILS:-} == 1 ]] && direct=false
  printf '[General]\nsingleClickDirectRead=s:%s\nshowTodayReadProgress=s:false\n' "$direct" >"$state/home/preferences.ini"
fi
TARVO_HOME=$state/home QT_QPA_PLATFORM=xcb "$app" ${book:+"$book"} >"$state/app.log" 2>&1 &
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
if [[ -n $book ]]; then
  # The handed-over book asks how to import it, in a dialog centred on the window; its
  # "Import Novel Book" is pressed until the book is in the library.
  eval "$(xdotool getwindowgeometry --shell "$window")"
  for _ in $(seq 1 90); do
    click $((X + WIDTH / 2 - 25)) $((Y + HEIGHT / 2 + 47))
    sleep 1
    [[ $(sqlite3 "$state/home/documents/bookData.db" 'SELECT COUNT(*) FROM Books' 2>/dev/null) -gt 0 ]] && break
  done
  sleep 2
  # Its report closes with Escape, like the sheet of what is new below.
  xdotool key Escape
  sleep 1
fi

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

# Settings -> "Mount": the mount list (empty in a fresh home) and its add menu (the "+" at
# the right of its header bar), closed again with Escape.
click $((X + 315)) $((Y + 486))
sleep 1
shot "$((++n + 1))-mount-list"
click $((X + WIDTH - 48)) $((Y + 78))
sleep 1
shot "$((++n + 1))-mount-add-menu"
xdotool key Escape
sleep 1

kill -0 "$app_pid" 2>/dev/null || { echo "screenshots.sh: the app exited" >&2; cat "$state/app.log" >&2; exit 1; }

if [[ -n $book ]]; then
  # The library, its first cover, then the reading page: a page, the next page (right
  # arrow) and the menu (a click in the middle of the page).
  click $((X + 88)) $((Y + 153))
  sleep 2
  shot "$((++n + 1))-library-with-book"
  click $((X + 320)) $((Y + 260))
  if [[ ${DETAILS:-} == 1 ]]; then
    # The details sheet slides up with the cover flying into it; then the window narrows.
    sleep 0.12
    shot "$((++n + 1))-details-opening"
    sleep 2
    for width in 900 500; do
      xdotool windowsize "$window" "$width" 700
      sleep 2
      shot "$((++n + 1))-details-$width"
    done
    xdotool key Escape
    sleep 0.1
    shot "$((++n + 1))-details-closing"
    sleep 2
    shot "$((++n + 1))-details-closed"
    exit 0
  fi
  sleep 5
  shot "$((++n + 1))-reader-page"
  xdotool key Right
  sleep 2
  shot "$((++n + 1))-reader-turn"
  click $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
  sleep 2
  shot "$((++n + 1))-reader-menu"
fi
