#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

// The head of one HTTP/1.x request as the LAN import server reads it: nothing of the
// body, which the server reads itself and never past `contentLength`.
struct LanHttpRequest {
    QByteArray method;
    QByteArray path;  // the target up to "?", as sent (no decoding)
    QByteArray query; // after the first "?", as sent
    int minorVersion = 1;
    // Names lower-cased, values without surrounding blanks, in the order sent.
    QList<std::pair<QByteArray, QByteArray>> headers;
    std::optional<qint64> contentLength;
    bool expectContinue = false;

    // The first value of a query key: percent escapes and "+" decoded, UTF-8 checked.
    // Absent is none; a value that does not decode is none too, so it is never half-read.
    std::optional<QString> queryValue(QByteArrayView key) const;
};

// A strict, incremental parser of a request head. Bytes are fed as they arrive; it stops
// at the blank line that ends the head and leaves the rest to the caller. Limits are
// checked as the bytes come, so a hostile peer gets its answer after at most
// `kMaxHeadBytes` and each byte is examined a bounded number of times.
//
// Refused outright: a head over the limits (431), a bare CR or LF, folded header lines,
// a malformed request line or version, a target outside origin form, a missing or
// repeated Host in HTTP/1.1, a repeated or malformed Content-Length, and any
// Transfer-Encoding (400). No body framing other than Content-Length is spoken.
class LanHttpRequestParser {
public:
    enum class State { NeedMore, Done, Failed };

    static constexpr qsizetype kMaxHeadBytes = 16 * 1024;
    static constexpr int kMaxHeaders = 64;

    // Takes bytes up to the end of the head and answers how many it took; the rest (the
    // start of the body) stays with the caller. Nothing is taken once done or failed.
    qsizetype feed(QByteArrayView data);

    State state() const { return state_; }
    // 400 or 431 once failed.
    int errorStatus() const { return errorStatus_; }
    const LanHttpRequest& request() const { return request_; }
    // Bytes looked at so far (each of them about once), for tests that bound the work.
    qint64 bytesExamined() const { return examined_; }

private:
    void fail(int status);
    bool parseLine(QByteArrayView line);
    bool parseRequestLine(QByteArrayView line);
    bool parseHeader(QByteArrayView line);
    bool finish();

    State state_ = State::NeedMore;
    int errorStatus_ = 0;
    QByteArray line_;
    bool sawCr_ = false;
    bool sawRequestLine_ = false;
    bool sawHost_ = false;
    qsizetype headBytes_ = 0;
    qint64 examined_ = 0;
    LanHttpRequest request_;
};
