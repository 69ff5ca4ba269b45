#!/usr/bin/env bash
# Builds the fuzzers with Debian's clang and libFuzzer and runs them, each seeded from
# tests/fixtures. Not part of CI: a cold build of the targets costs about 21 min of CPU
# (about 11 min on two cores, December 2026), over the 5 minutes CI can give it, so
# `FUZZ_BUILD_ONLY=1 fuzz/run.sh` is a developer's check before a stop, with clang 14.
#   fuzz/run.sh                  every target in turn
#   fuzz/run.sh css_cascade_fuzz markdown_fuzz
# FUZZ_SECONDS (default 60) is each target's run; FUZZ_JOBS (default 1) how many run at
# once, each on one core at low priority; FUZZ_BUILD_ONLY=1 only builds them. Corpora grow in build/fuzz/corpus/<target>/,
# crashes land in build/fuzz/artifacts/<target>/ and logs in build/fuzz/logs/.
# FUZZ_KEEP_GOING=1 runs each target in a forked child that is restarted after a crash,
# timeout or memory limit (the unit is still saved), so every target gets its full time:
# on a loaded machine a low-priority run trips the wall-clock timeout on cheap inputs.
# Replay each saved unit alone (build/fuzz/<target> <unit>) to tell a fault from a stall.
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

# The core compiles in unity batches as CI's tree does (FUZZ_UNITY=OFF: file by file).
cmake -S fuzz -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_UNITY_BUILD="${FUZZ_UNITY:-ON}" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
nice cmake --build build/fuzz -j "${FUZZ_BUILD_JOBS:-3}"
# FUZZ_BUILD_ONLY=1 stops here: the targets build, none runs.
[ -z "${FUZZ_BUILD_ONLY:-}" ] || exit 0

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
    stream_comic_pages_fuzz)
      # First byte odd: the MOBI page list; even: the EPUB one.
      for file in "$F"/mobi/*.mobi "$F"/mobi/*.azw3; do printf '\x01' | cat - "$file" >"$corpus/mobi-$(basename "$file")"; done
      for file in "$F"/epub/*.epub "$F"/comic_import/*.epub; do printf '\x00' | cat - "$file" >"$corpus/epub-$(basename "$file")"; done
      ;;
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
    pdf_page_tree_fuzz) cp "$F"/pdf/*.pdf "$F"/pdf_comic/*.pdf "$corpus"/ ;;
    pdf_scan_page_fuzz)
      cp "$F"/pdf_scan/*.pdf "$F"/pdf_images/cmyk.pdf "$corpus"/
      # Byte 0 is skipped by the JPEG checks: the pictures as they are.
      for file in "$F"/pdf_scan/small.jpg "$F"/pdf_images/*.jpg; do printf '\x00' | cat - "$file" >"$corpus/$(basename "$file")"; done
      ;;
    pdf_image_extractor_fuzz)
      # Byte 0 picks the password: none for the plain files, "user" for qpdf's encrypted ones.
      for file in "$F"/pdf_images/*.pdf "$F"/pdf_comic/plain.pdf "$F"/pdf/mixed_pages.pdf; do
        printf '\x00' | cat - "$file" >"$corpus/$(basename "$file")"
      done
      for file in "$F"/pdf_comic/*-*.pdf "$F"/pdf_images/pages-aes.pdf; do
        printf '\x01' | cat - "$file" >"$corpus/user-$(basename "$file")"
      done
      ;;
    comic_image_codec_fuzz)
      # Byte 0: 0x00 the codec at full size, 0x90 at a width of 257 (144 % 3 is the codec's too),
      # 0x01 AVIF, 0x02 HEIF.
      for file in "$F"/image_pipeline/*.webp "$F"/image_pipeline/*.gif "$F"/pdf_images/*.jpg "$F"/pdf_images/*.png \
        "$F"/reader_media/*.png; do
        printf '\x00' | cat - "$file" >"$corpus/$(basename "$file")"
        printf '\x90' | cat - "$file" >"$corpus/wide-$(basename "$file")"
      done
      printf '\x01' | cat - "$F"/image_pipeline/page.avif >"$corpus/page.avif"
      for file in "$F"/comic/*.heic; do printf '\x02' | cat - "$file" >"$corpus/$(basename "$file")"; done
      ;;
    page_layout_fuzz)
      # CSS, 0x1E, body; the first byte of the CSS picks the writing mode and a counted pass.
      python3 - "$corpus" "$F"/css/*.css "$F"/css/*.xhtml "$F"/markdown/*.md <<'PY'
import re, sys
corpus, files = sys.argv[1], sys.argv[2:]
sheets = [open(f, encoding="utf-8", errors="replace").read()[:8192] for f in files if f.endswith(".css")]
for n, name in enumerate(f for f in files if not f.endswith(".css")):
    text = open(name, encoding="utf-8", errors="replace").read()
    styles = "".join(re.findall(r"<style[^>]*>(.*?)</style>", text, re.S))
    body = re.search(r"<body[^>]*>(.*)</body>", text, re.S)
    body = body.group(1) if body else "<p>" + text[:8192] + "</p>"
    for mode in (0, 2, 8):
        css = styles or sheets[n % len(sheets)]
        open(f"{corpus}/{n}-{mode}", "w", encoding="utf-8").write(chr(mode) + css + "\x1e" + body[:16384])
PY
      ;;
    epub_inline_images_fuzz)
      cp "$F"/css/cascade.xhtml "$corpus"/ 2>/dev/null || true
      printf '<html xmlns="http://www.w3.org/1999/xhtml"><body><p>a</p><img src="data:image/png;base64,iVBORw0KGgo="/><img src="data:image/gif;base64,R0lGODlhAQABAAAAACw="/></body></html>' >"$corpus/pictures"
      printf '<?xml version="1.0"?><!DOCTYPE html [<!ENTITY e "x">]><html><body><p>&e;&amp;<![CDATA[<b>]]></p></body></html>\n' >"$corpus/plain"
      ;;
    txt_publication_fuzz)
      for file in "$F"/txt/*.txt; do { printf '\x00'; head -c 65536 "$file"; } >"$corpus/$(basename "$file")"; done
      printf '\x01Chapter 1 Start\nSome words here.\n\nChapter 2 Next\nMore words.\n' >"$corpus/chapters"
      ;;
    comic_folder_fuzz)
      python3 - "$corpus" "$F"/comic/info_folder/ComicInfo.xml <<'PY'
import sys
corpus, info = sys.argv[1], open(sys.argv[2], "rb").read()
order = b'{"version":1,"createdAt":"2024-01-01T00:00:00","count":3,"paths":["002.png","001.jpg","sub/003.jpg"]}'
opf = b'<package><spine><itemref idref="a"/></spine><manifest><item id="a" href="010.webp"/></manifest></package>'
index = b'<html><body><img src="001.jpg"><a rel="next" href="page2.html">next</a></body></html>'
page2 = b'<html><body><img src="sub/003.jpg"></body></html>'
open(f"{corpus}/all", "wb").write(b"\x1e".join([info, order, opf, index, page2]))
open(f"{corpus}/info", "wb").write(info)
PY
      ;;
    comic_conversion_fuzz)
      for file in "$F"/comic_import/*.epub; do printf '\x01' | cat - "$file" >"$corpus/$(basename "$file")"; done
      for file in "$F"/comic_import/*.mobi; do printf '\x00' | cat - "$file" >"$corpus/$(basename "$file")"; done
      ;;
    mobi_decoders_fuzz)
      # PalmDOC text records (byte 0: 0) and the same behind the trailing-entry flags the
      # books declare (byte 0: 1, then the flags).
      python3 - "$corpus" "$F"/mobi/*.mobi "$F"/mobi/*.azw3 <<'PY'
import struct, sys
corpus, books = sys.argv[1], sys.argv[2:]
for n, book in enumerate(books):
    data = open(book, "rb").read()
    count = struct.unpack(">H", data[76:78])[0]
    offsets = [struct.unpack(">I", data[78 + 8 * i:82 + 8 * i])[0] for i in range(count)] + [len(data)]
    header = data[offsets[0]:offsets[1]]
    flags = struct.unpack(">H", header[0xF2:0xF4])[0] if len(header) >= 0xF4 else 0
    for record in range(1, min(count, 4)):
        text = data[offsets[record]:offsets[record + 1]]
        open(f"{corpus}/{n}-{record}-palmdoc", "wb").write(b"\x00" + text)
        open(f"{corpus}/{n}-{record}-trailing", "wb").write(b"\x01" + struct.pack("<I", flags) + text)
PY
      ;;
    lzma_decoder_fuzz)
      # Raw LZMA and LZMA2 streams of the TXT fixtures: byte 0 even for LZMA, odd for LZMA2,
      # then the coder properties and the output size in units of 4 bytes.
      python3 - "$corpus" "$F"/txt/sample.utf8.txt "$F"/txt/cjk-story.utf8.txt <<'PY'
import lzma, struct, sys
corpus, texts = sys.argv[1], sys.argv[2:]
for n, name in enumerate(texts):
    text = open(name, "rb").read()[:65532]
    text = text[:len(text) // 4 * 4]
    size = struct.pack("<H", len(text) // 4)
    lzma1 = {"id": lzma.FILTER_LZMA1, "dict_size": 1 << 16, "lc": 3, "lp": 0, "pb": 2}
    lzma2 = {"id": lzma.FILTER_LZMA2, "dict_size": 1 << 16}
    props1 = lzma._encode_filter_properties(lzma1)
    props2 = lzma._encode_filter_properties(lzma2)
    raw1 = lzma.compress(text, format=lzma.FORMAT_RAW, filters=[lzma1])
    raw2 = lzma.compress(text, format=lzma.FORMAT_RAW, filters=[lzma2])
    open(f"{corpus}/{n}-lzma", "wb").write(b"\x00" + props1 + size + raw1)
    open(f"{corpus}/{n}-lzma2", "wb").write(b"\x01" + props2 + b"\x00" * 4 + size + raw2)
PY
      ;;
    markup_bounds_fuzz)
      for file in "$F"/css/*.xhtml "$F"/markdown/*.md; do head -c 16384 "$file" >"$corpus/$(basename "$file")"; done
      printf '<html><body><table><tr><td><b><div><svg><g/><foreignObject><p>x<select><title>' >"$corpus/mixed"
      printf '<div><b id=1></div><span><a href=x><div></a><ul><li><font color=red><math><annotation-xml><g/>' >"$corpus/formatting"
      ;;
    webdav_multistatus_fuzz)
      # Qt's XML reader is not instrumented, so the fuzzer needs a well-formed answer to start from.
      printf '%s' '<?xml version="1.0"?><d:multistatus xmlns:d="DAV:"><d:response><d:href>/dav/</d:href><d:propstat><d:prop><d:resourcetype><d:collection/></d:resourcetype><d:getlastmodified>Mon, 01 Jan 2024 00:00:00 GMT</d:getlastmodified></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response><d:response><d:href>/dav/a%20b.epub</d:href><d:propstat><d:prop><d:resourcetype/><d:getcontentlength>12</d:getcontentlength><d:getcontenttype>application/epub+zip</d:getcontenttype><d:getetag>"e1"</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat><d:propstat><d:prop><d:quota-used-bytes/></d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat></d:response></d:multistatus>' >"$corpus/listing"
      ;;
    opds_feed_fuzz)
      printf '%s' '<?xml version="1.0"?><feed xmlns="http://www.w3.org/2005/Atom" xmlns:opds="http://opds-spec.org/2010/catalog"><title>Root</title><link rel="next" href="page2.xml" type="application/atom+xml;profile=opds-catalog"/><link rel="search" href="search.xml" type="application/opensearchdescription+xml"/><entry><title>Book</title><id>urn:1</id><author><name>A</name></author><updated>2024-01-01T00:00:00Z</updated><link rel="http://opds-spec.org/acquisition" href="/get/1.epub" type="application/epub+zip" length="1234"/><link rel="http://opds-spec.org/image/thumbnail" href="/t/1.jpg" type="image/jpeg"/></entry><entry><title>Shelf</title><id>urn:2</id><link rel="subsection" href="/shelf.xml" type="application/atom+xml;profile=opds-catalog;kind=navigation"/></entry></feed>' >"$corpus/feed"
      printf '%s' '<?xml version="1.0"?><OpenSearchDescription xmlns="http://a9.com/-/spec/opensearch/1.1/"><ShortName>S</ShortName><Url type="application/atom+xml" template="/opds/search?q={searchTerms}&amp;p={startPage?}"/></OpenSearchDescription>' >"$corpus/search"
      ;;
    cloud_http_client_fuzz)
      # Byte 0 picks the request (bit 0: a 64-byte limit, 1: to a file, 2: a range from
      # byte 0 >> 4, 3: 404 taken); the rest is the server's answer on the wire.
      printf '\x00HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello' >"$corpus/plain"
      printf '\x01HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n%0100d' 0 >"$corpus/over-limit"
      printf '\x02HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n' >"$corpus/chunked-file"
      printf '\x24HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 2-11/40\r\nContent-Length: 10\r\n\r\n0123456789' >"$corpus/range"
      printf '\x04HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789' >"$corpus/range-ignored"
      printf '\x08HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n\r\n<html>gone</html>' >"$corpus/error-page"
      printf '\x00HTTP/1.1 429 Too Many\r\nRetry-After: 3\r\nContent-Length: 0\r\n\r\n' >"$corpus/throttled"
      ;;
    scan_walk_fuzz)
      printf '\x0b\x01\x02\x03\x00\x10\x21' >"$corpus/tree"
      printf '\x01\x00' >"$corpus/chain"
      printf '\x3f\x00\x01\x02\x03\x00\x01\x02\x03' >"$corpus/wide"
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
  local keep_going=()
  [ -z "${FUZZ_KEEP_GOING:-}" ] || keep_going=(-fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  nice -n 15 "build/fuzz/$target" -max_total_time="$SECONDS_EACH" -rss_limit_mb=2048 -malloc_limit_mb=1024 \
    -timeout=20 -print_final_stats=1 "${keep_going[@]}" -artifact_prefix="$artifacts/" "$corpus" \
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
