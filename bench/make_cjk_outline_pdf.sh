#!/usr/bin/env bash
# Makes the long Japanese PDF the outline benchmark opens when the machine has no long
# manual with an outline: 251 A4 pages of kana and kanji in a CJK font the file does not
# embed (UniJIS-UTF16-H), one outline entry a page, written by mutool's script runner.
# Nothing of it is committed; the file is made again where it is missing.
#
#   bench/make_cjk_outline_pdf.sh [out.pdf]      (default: $TMPDIR/tarvo-cjk-outline.pdf)
#   TARVO_BENCH_OUTLINE_PDF=$(bench/make_cjk_outline_pdf.sh) pdf_render_bench \
#       --benchmark_filter=BM_PdfOutlineAfterOpen
#
# Prints the file's path on standard output.
set -euo pipefail

out=${1:-${TMPDIR:-/tmp}/tarvo-cjk-outline.pdf}
font=/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc
command -v mutool > /dev/null || { echo "make_cjk_outline_pdf: mutool is missing (scripts/install-deps.sh)" >&2; exit 1; }
[ -f "$font" ] || { echo "make_cjk_outline_pdf: $font is missing (scripts/install-deps.sh)" >&2; exit 1; }

if [ ! -s "$out" ]; then
  script=$(mktemp --suffix=.js)
  trap 'rm -f "$script"' EXIT
  cat > "$script" <<'JS'
var out = scriptArgs[0];
var doc = new PDFDocument();
var cjk = doc.addCJKFont(new Font(scriptArgs[1]), "ja", 0, false);
var pool = "いろはにほへとちりぬるをわかよたれそつねならむうゐのおくやまけふこえてあさきゆめみしゑひもせす" +
    "日本語の文章を読むための試験用の頁である春夏秋冬山川草木風花雪月東西南北";
function hex(s) {
  var h = "";
  for (var i = 0; i < s.length; ++i) {
    var c = s.charCodeAt(i).toString(16);
    while (c.length < 4) c = "0" + c;
    h += c;
  }
  return h;
}
var pages = 251;
for (var p = 0; p < pages; ++p) {
  var content = "BT /F0 11 Tf 14 TL 40 800 Td\n<" + hex("第" + (p + 1) + "章") + "> Tj T*\n";
  for (var l = 0; l < 52; ++l) {
    var line = "";
    for (var k = 0; k < 46; ++k) line += pool.charAt((p * 131 + l * 17 + k * 7) % pool.length);
    content += "<" + hex(line) + "> Tj T*\n";
  }
  content += "ET\n";
  var resources = doc.addObject({ Font: { F0: cjk } });
  doc.insertPage(-1, doc.addPage([0, 0, 595, 842], 0, resources, content));
}
var outlines = doc.addObject(doc.newDictionary());
outlines.Type = doc.newName("Outlines");
var items = [];
for (var p = 0; p < pages; ++p) {
  var item = doc.addObject(doc.newDictionary());
  item.Title = doc.newString("第" + (p + 1) + "章　日本語の見出し");
  item.Parent = outlines;
  item.Dest = [doc.findPage(p), doc.newName("XYZ"), 0, 842, 0];
  items.push(item);
}
for (var p = 0; p < pages; ++p) {
  if (p > 0) items[p].Prev = items[p - 1];
  if (p + 1 < pages) items[p].Next = items[p + 1];
}
outlines.First = items[0];
outlines.Last = items[pages - 1];
outlines.Count = pages;
doc.getTrailer().Root.Outlines = outlines;
doc.save(out, "compress");
JS
  mutool run "$script" "$out.part" "$font"
  mv "$out.part" "$out"
fi
echo "$out"
