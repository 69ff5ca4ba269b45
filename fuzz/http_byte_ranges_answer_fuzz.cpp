// Any bytes as the body of a multipart/byteranges answer to three ranges: refused, or
// exactly the ranges asked; fed in pieces of any sizes, the same outcome as in one piece.
#include "app/service/cloud/http_byte_ranges_answer.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    const std::vector<HttpByteRangesAnswer::Range> asked{{0, 9}, {100, 199}, {1000, 1000}};
    // The first byte picks the pieces' size.
    const qint64 piece = qint64(data[0]) + 1;
    const QByteArray body = fuzz::bytes(data + 1, size - 1);

    HttpByteRangesAnswer whole(QByteArrayLiteral("fuzzbound"), asked);
    const bool wholeRead = whole.feed(body) && whole.finish();
    HttpByteRangesAnswer pieces(QByteArrayLiteral("fuzzbound"), asked);
    bool piecesRead = true;
    for (qint64 at = 0; at < body.size() && piecesRead; at += piece) {
        piecesRead = pieces.feed(body.constData() + at, std::min<qint64>(piece, body.size() - at));
    }
    piecesRead = piecesRead && pieces.finish();
    if (wholeRead != piecesRead) {
        std::abort(); // the pieces the network cut changed the answer
    }
    if (!wholeRead) {
        if (whole.damage().isEmpty() || !whole.takeRanges().empty()) {
            std::abort(); // a refusal without its reason, or with bytes to take
        }
        return 0;
    }
    const std::vector<QByteArray> ranges = whole.takeRanges();
    if (ranges.size() != asked.size() || ranges != pieces.takeRanges()) {
        std::abort();
    }
    for (std::size_t i = 0; i < asked.size(); ++i) {
        if (ranges[i].size() != asked[i].last - asked[i].first + 1) {
            std::abort(); // a range of another length than asked
        }
    }
    return 0;
}
