#include "app/service/lan_http/lan_http_request_parser.h"

#include <gtest/gtest.h>

namespace {

using State = LanHttpRequestParser::State;

struct Parsed {
    State state;
    int status;
    qsizetype taken;
    LanHttpRequest request;
};

// Fed one byte at a time, as the slowest peer would send it.
Parsed parseBytewise(const QByteArray& input)
{
    LanHttpRequestParser parser;
    qsizetype taken = 0;
    for (qsizetype i = 0; i < input.size() && parser.state() == State::NeedMore; ++i) {
        taken += parser.feed(QByteArrayView(input).sliced(i, 1));
    }
    return {parser.state(), parser.errorStatus(), taken, parser.request()};
}

TEST(LanHttpRequestParserTest, ReadsAHeadAndLeavesTheBody)
{
    const QByteArray head = "POST /tok/upload?name=a%20b+c.epub&mode=novel&id=x&name=second HTTP/1.1\r\n"
                            "Host: 10.0.0.2:8080\r\nContent-Length: 5\r\nEXPECT:  100-Continue \r\n\r\n";
    for (bool bytewise : {false, true}) {
        SCOPED_TRACE(bytewise);
        LanHttpRequestParser whole;
        const qsizetype taken = whole.feed(head + "hello");
        const Parsed parsed = bytewise ? parseBytewise(head + "hello") : Parsed{whole.state(), 0, taken, whole.request()};
        ASSERT_EQ(parsed.state, State::Done);
        EXPECT_EQ(parsed.taken, head.size());
        EXPECT_EQ(parsed.request.method, "POST");
        EXPECT_EQ(parsed.request.path, "/tok/upload");
        EXPECT_EQ(parsed.request.contentLength, 5);
        EXPECT_TRUE(parsed.request.expectContinue);
        EXPECT_EQ(parsed.request.queryValue("name"), "a b c.epub");
        EXPECT_EQ(parsed.request.queryValue("mode"), "novel");
        EXPECT_EQ(parsed.request.queryValue("absent"), std::nullopt);
    }
}

TEST(LanHttpRequestParserTest, RefusesWhatIsNotStrictHttp)
{
    struct Case {
        const char* what;
        QByteArray input;
        int status;
    };
    const QList<Case> cases{
        {"bare LF", "GET / HTTP/1.1\nHost: x\n\n", 400},
        {"CR without LF", "GET / HTTP/1.1\rHost: x\r\n\r\n", 400},
        {"no version", "GET /\r\n\r\n", 400},
        {"HTTP/2", "GET / HTTP/2.0\r\nHost: x\r\n\r\n", 400},
        {"double blank", "GET  / HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"absolute target", "GET http://x/ HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"raw space in target", "GET /a b HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"non-ASCII target", "GET /\xc3\xa9 HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"empty line first", "\r\nGET / HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"no Host in 1.1", "GET / HTTP/1.1\r\n\r\n", 400},
        {"two Hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
        {"folded line", "GET / HTTP/1.1\r\nHost: x\r\nX-A: 1\r\n 2\r\n\r\n", 400},
        {"space before colon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", 400},
        {"NUL in value", QByteArray("GET / HTTP/1.1\r\nHost: x\0y\r\n\r\n", 29), 400},
        {"two lengths", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\n", 400},
        {"length list", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1, 1\r\n\r\n", 400},
        {"signed length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: +1\r\n\r\n", 400},
        {"overflowing length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999999999999\r\n\r\n", 400},
        {"chunked", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
        {"too many headers", "GET / HTTP/1.1\r\n" + QByteArray("A: b\r\n").repeated(70) + "\r\n", 431},
        {"head over 16 KiB", "GET / HTTP/1.1\r\nHost: x\r\nX: " + QByteArray(16400, 'a') + "\r\n\r\n", 431},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Parsed parsed = parseBytewise(c.input);
        EXPECT_EQ(parsed.state, State::Failed);
        EXPECT_EQ(parsed.status, c.status);
    }
    // HTTP/1.0 needs no Host.
    EXPECT_EQ(parseBytewise("GET /a?b HTTP/1.0\r\n\r\n").state, State::Done);
}

TEST(LanHttpRequestParserTest, AHostileStreamIsCutOffAfterTheLimitWithLinearWork)
{
    // A megabyte of header bytes in small pieces: taken only up to the limit, each
    // byte looked at once.
    const QByteArray flood = "GET / HTTP/1.1\r\nX: " + QByteArray(1 << 20, 'a');
    LanHttpRequestParser parser;
    qsizetype taken = 0;
    for (qsizetype at = 0; at < flood.size() && parser.state() == State::NeedMore; at += 7) {
        taken += parser.feed(QByteArrayView(flood).sliced(at, std::min<qsizetype>(7, flood.size() - at)));
    }
    EXPECT_EQ(parser.state(), State::Failed);
    EXPECT_EQ(parser.errorStatus(), 431);
    EXPECT_EQ(taken, LanHttpRequestParser::kMaxHeadBytes + 1);
    EXPECT_EQ(parser.bytesExamined(), taken);
    // Nothing more is taken once it has failed.
    EXPECT_EQ(parser.feed("more"), 0);
}

TEST(LanHttpRequestParserTest, QueryValuesThatDoNotDecodeAreNone)
{
    const Parsed parsed = parseBytewise("GET /?a=%zz&b=%c3%28&c=%e4%b8%ad&d=%4 HTTP/1.0\r\n\r\n");
    ASSERT_EQ(parsed.state, State::Done);
    EXPECT_EQ(parsed.request.queryValue("a"), std::nullopt);
    EXPECT_EQ(parsed.request.queryValue("b"), std::nullopt);
    EXPECT_EQ(parsed.request.queryValue("c"), QString::fromUtf8("中"));
    EXPECT_EQ(parsed.request.queryValue("d"), std::nullopt);
}

} // namespace
