#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// Reads the body of a 206 multipart/byteranges answer to one request for several byte
// ranges, fed in pieces as they arrive. The answer is taken only as exactly the ranges
// asked: each part labelled with one of them (in any order, each once) and holding its
// bytes, the parts closed by the final delimiter. Anything else (a part of other bytes, a
// line or a header block past its bound, more bytes than the ranges and their part heads
// can take) makes the answer damaged at once, and nothing more is read.
//
// Work is one pass over the bytes, memory the asked ranges plus one line.
class HttpByteRangesAnswer {
public:
    struct Range {
        qint64 first = 0;
        qint64 last = 0; // included
    };

    // `asked`: sorted, none overlapping or touching the next, each first <= last.
    HttpByteRangesAnswer(QByteArray boundary, std::vector<Range> asked);

    // False once the answer is damaged (and for every later piece).
    bool feed(const char* data, qint64 length);
    bool feed(const QByteArray& bytes) { return feed(bytes.constData(), bytes.size()); }
    // True when every asked range came whole and the answer was closed.
    bool finish();
    // The asked ranges' bytes in the asked order, after finish() said true.
    std::vector<QByteArray> takeRanges();
    // Why the answer was refused, for the log; empty while it is not.
    const QString& damage() const { return damage_; }

    // The boundary of a "multipart/byteranges; boundary=..." Content-Type (quoted or not),
    // none for another type or a boundary a body could not carry.
    static std::optional<QByteArray> boundaryOf(const QByteArray& contentType);
    // The most body bytes an answer to `asked` may hold: the ranges with a part head each.
    static qint64 bodyLimit(const std::vector<Range>& asked);
    // The Range header's value: "bytes=0-9,100-199".
    static QByteArray rangeHeader(const std::vector<Range>& asked);

    static constexpr qint64 maxLineBytes = 1024;
    static constexpr qint64 maxPartHeadBytes = 4096;
    static constexpr qint64 partHeadAllowance = 1024;

private:
    enum class Step { preamble, partHead, body, afterBody, delimiter, closed, damaged };

    bool refuse(QString why);
    // One whole line, its CR LF taken off.
    bool takeLine(const QByteArray& line);
    bool isDelimiter(const QByteArray& line, bool* closing) const;
    bool beginBody();

    QByteArray boundary_;
    std::vector<Range> asked_;
    std::vector<QByteArray> parts_;
    std::vector<bool> answered_;
    Step step_ = Step::preamble;
    QByteArray line_;
    bool lineEndedWithCr_ = false;
    qint64 headBytes_ = 0;
    std::optional<Range> labelled_;
    std::size_t current_ = 0;
    qint64 bodyLeft_ = 0;
    qint64 fed_ = 0;
    qint64 limit_ = 0;
    QString damage_;
};
