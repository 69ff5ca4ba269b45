#!/usr/bin/env bash
# Builds the fuzzers with Debian's clang and libFuzzer and runs them, each seeded from
# tests/fixtures. Not part of CI.
#   fuzz/run.sh                  every target in turn
#   fuzz/run.sh css_cascade_fuzz markdown_fuzz
# FUZZ_SECONDS (default 60) is each target's run; FUZZ_JOBS (default 1) how many run at
# once, each on one core at low priority. Corpora grow in build/fuzz/corpus/<target>/,
# crashes land in build/fuzz/artifacts/<target>/ and logs in build/fuzz/logs/.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH="${FUZZ_SECONDS:-60}"
JOBS="${FUZZ_JOBS:-1}"

if ! command -v clang++ >/dev/null; then
  echo "fuzz/run.sh: clang++ is missing: apt-get install clang libclang-rt-14-dev" >&2
  exit 1
fi
if ! ls "$(clang++ -print-resource-dir)"/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  echo "fuzz/run.sh: libFuzzer is missing: apt-get install libclang-rt-14-dev" >&2
  exit 1
fi

cmake -S fuzz -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
nice cmake --build build/fuzz -j "${FUZZ_BUILD_JOBS:-3}"

if [ "$#" -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for source in fuzz/*_fuzz.cpp; do
    targets+=("$(basename "$source" .cpp)")
  done
fi

F=tests/fixtures
# Seeds: fixtures as they are, or cut into the shape the target reads.
seed() {
  local target="$1" corpus="$2"
  case "$target" in
    zip_archive_fuzz) cp "$F"/epub/*.epub "$F"/zip/*.zip "$corpus"/ 2>/dev/null || true ;;
    rar_archive_fuzz) cp "$F"/rar/*.rar "$F"/rar/*.sfx "$corpus"/ 2>/dev/null || true ;;
    seven_zip_header_fuzz) cp "$F"/7z/*.7z "$corpus"/ ;;
    mobi_book_fuzz) cp "$F"/mobi/*.mobi "$F"/mobi/*.azw3 "$corpus"/ ;;
    txt_decoder_fuzz) for file in "$F"/txt/*.txt; do { printf '\x10'; head -c 65536 "$file"; } >"$corpus/$(basename "$file")"; done ;;
    markdown_fuzz) cp "$F"/markdown/*.md "$corpus"/ ;;
    book_metadata_fuzz)
      for file in "$F"/import/*; do printf '\x05' | cat - "$file" >"$corpus/mobi-$(basename "$file")"; done
      printf '\x00<ComicInfo><Title>T</Title><Series>S</Series><Number>1</Number></ComicInfo>' >"$corpus/comicinfo"
      printf '\x03<package><metadata><meta property="belongs-to-collection" id="c">S</meta></metadata></package>' >"$corpus/opf"
      ;;
    book_database_fuzz) cp "$F"/database/*.db "$corpus"/ ;;
    css_cascade_fuzz)
      for file in "$F"/css/*.css; do cp "$file" "$corpus"/; done
      python3 - "$F/css/cascade.xhtml" "$corpus/cascade" <<'PY'
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
styles = "".join(re.findall(r"<style[^>]*>(.*?)</style>", text, re.S))
body = re.search(r"<body[^>]*>(.*)</body>", text, re.S)
open(sys.argv[2], "w", encoding="utf-8").write(styles + "\x1e" + (body.group(1) if body else ""))
PY
      ;;
    epub_package_fuzz|document_tree_fuzz)
      python3 - "$target" "$corpus" "$F"/epub/*.epub <<'PY'
import re, sys, zipfile
target, corpus, books = sys.argv[1], sys.argv[2], sys.argv[3:]
for n, book in enumerate(books):
    try:
        archive = zipfile.ZipFile(book)
        names = archive.namelist()
        read = lambda name: archive.read(name) if name in names else b""
        container = read("META-INF/container.xml")
        opf = re.search(rb'full-path="([^"]+)"', container)
        opf = opf.group(1).decode() if opf else ""
        pick = lambda pattern: next((name for name in names if re.search(pattern, name)), "")
        docs = [name for name in names if name.endswith((".xhtml", ".html", ".htm"))]
        if target == "document_tree_fuzz":
            for m, doc in enumerate(docs[:4]):
                open(f"{corpus}/{n}-{m}", "wb").write(bytes([m % 3]) + read(doc)[:16384])
            continue
        # The package's own references point at the fixed names the target gives them.
        parts = [container.replace(opf.encode(), b"OEBPS/content.opf"), read(opf), read(pick(r"\.ncx$")),
                 read(pick(r"nav\.x?html$")), read(docs[0]) if docs else b""]
        open(f"{corpus}/{n}", "wb").write(b"\x1e".join(part[:16384] for part in parts))
    except (zipfile.BadZipFile, OSError):
        pass
PY
      ;;
    ecma_reg_exp_fuzz)
      printf '\x00^\\s*第[0-9一二三四五六七八九十百千]+[章节回]\x1e第十二章 开始' >"$corpus/chapter"
      printf '\x09^(Chapter|CHAPTER)\\s+(\\d+)(?<t>.*)$\x1eChapter 3 The end\n' >"$corpus/english"
      ;;
  esac
}

export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen
mkdir -p build/fuzz/logs
run_one() {
  local target="$1"
  local corpus="build/fuzz/corpus/$target" artifacts="build/fuzz/artifacts/$target"
  mkdir -p "$corpus" "$artifacts"
  [ -n "$(ls -A "$corpus")" ] || seed "$target" "$corpus"
  echo "fuzzing $target for ${SECONDS_EACH}s"
  nice -n 15 "build/fuzz/$target" -max_total_time="$SECONDS_EACH" -rss_limit_mb=2048 -malloc_limit_mb=1024 \
    -timeout=20 -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" \
    >"build/fuzz/logs/$target.log" 2>&1 && echo "$target: clean" || echo "$target: FAULT, see build/fuzz/logs/$target.log"
}
running=0
for target in "${targets[@]}"; do
  run_one "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$JOBS" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait
