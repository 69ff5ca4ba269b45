// Any bytes as the head of a request to the LAN import server, fed in uneven pieces as a
// socket would deliver them; the query of a parsed head is decoded as the upload reads it.
#include "app/service/lan_http/lan_http_request_parser.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    LanHttpRequestParser parser;
    qsizetype at = 0;
    qsizetype piece = 1;
    while (at < input.size() && parser.state() == LanHttpRequestParser::State::NeedMore) {
        const qsizetype length = std::min(piece, input.size() - at);
        const qsizetype taken = parser.feed(QByteArrayView(input).sliced(at, length));
        if (taken > length || (taken < length && parser.state() == LanHttpRequestParser::State::NeedMore)) {
            std::abort();
        }
        at += taken;
        piece = piece * 3 % 97 + 1;
        if (taken < length) {
            break;
        }
    }
    if (parser.bytesExamined() > LanHttpRequestParser::kMaxHeadBytes + 1) {
        std::abort();
    }
    if (parser.state() == LanHttpRequestParser::State::Done) {
        const LanHttpRequest& request = parser.request();
        for (const char* key : {"name", "mode", "id"}) {
            (void)request.queryValue(key);
        }
    }
    return 0;
}
