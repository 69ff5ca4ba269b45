// Any bytes as a TXT book: detect its encoding and whether it holds text, then decode and
// split it into lines in that encoding and in every other, in pieces of a size byte 0 picks.
#include "fuzz/fuzz_support.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/txt/txt_decoder.h"
#include "reader_core/src/txt/txt_encoding.h"
#include "reader_core/src/txt/txt_line_splitter.h"

#include <algorithm>
#include <utility>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    const qsizetype piece = 1 + data[0] % 64;
    const QByteArrayView text(data + 1, qsizetype(size - 1));
    try {
        TxtEncodingInfo::detect(text, true).holdsText(text, true);
        const QByteArrayView half = text.first(text.size() / 2);
        TxtEncodingInfo::detect(half, false).holdsText(half, false);
    } catch (const TarvoError&) {
    }
    // In every encoding, mark or not, whatever detection said.
    for (int index = 0; index <= 5; ++index) {
        TxtEncodingInfo{txtEncodingFromIndex(index), int(data[0] % 4)}.holdsText(text, true);
    }
    for (int index = 0; index <= 4; ++index) {
        // Character by character (with unit offsets) and in runs (without): the same lines
        // up to the same error.
        std::vector<std::pair<QString, qint64>> lines[2];
        for (int runs = 0; runs < 2; ++runs) {
            try {
                TxtDecoder decoder(txtEncodingFromIndex(index), 0);
                TxtLineSplitter splitter(0, 64 + data[0],
                                         runs ? TxtLineSplitter::UnitBytes::skipped : TxtLineSplitter::UnitBytes::recorded);
                for (qsizetype at = 0; at < text.size() || at == 0; at += piece) {
                    const QByteArrayView bytes = text.sliced(at, std::min(piece, text.size() - at));
                    const bool last = at + piece >= text.size();
                    decodeLines(decoder, splitter, bytes, last, [&](const TxtLine& line) {
                        lines[runs].emplace_back(QString(line.text), line.endByte);
                        return true;
                    });
                }
            } catch (const TarvoError&) {
            }
        }
        if (lines[0] != lines[1]) {
            __builtin_trap();
        }
    }
    return 0;
}
