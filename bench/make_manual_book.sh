#!/usr/bin/env bash
# Makes the large documentation book the session benchmark counts and moves through:
# Node.js's one-page API reference and rclone's manual, both shipped on this machine,
# made into one EPUB by pandoc with a section at every first- and second-level heading
# (several hundred sections, millions of characters). Nothing of it is committed; the
# book is made again where it is missing.
#
#   bench/make_manual_book.sh [out.epub]      (default: $TMPDIR/tarvo-manual-book.epub)
#   TARVO_BENCH_MANUAL=$(bench/make_manual_book.sh) reader_session_bench ...
#
# Prints the book's path on standard output, its section and character counts on standard
# error.
set -euo pipefail

out=${1:-${TMPDIR:-/tmp}/tarvo-manual-book.epub}
sources=(/usr/share/doc/nodejs/api/all.html /usr/share/doc/rclone/MANUAL.html)
for source in "${sources[@]}"; do
  [ -f "$source" ] || { echo "make_manual_book: $source is missing (apt-get install nodejs rclone)" >&2; exit 1; }
done
command -v pandoc > /dev/null || { echo "make_manual_book: pandoc is missing (scripts/install-deps.sh)" >&2; exit 1; }

if [ ! -s "$out" ]; then
  # From the first manual's folder, so pictures it names come along.
  (cd "$(dirname "${sources[0]}")" &&
    pandoc -f html -t epub3 --epub-chapter-level=2 -o "$out.part" "${sources[@]}" 2> /dev/null)
  mv "$out.part" "$out"
fi
sections=$(unzip -l "$out" | grep -c 'text/.*\.xhtml$' || true)
characters=$(unzip -p "$out" 'EPUB/text/*.xhtml' | sed 's/<[^>]*>//g' | wc -m)
echo "make_manual_book: $sections sections, $characters characters" >&2
echo "$out"
