/*
 * Parses a multipart body as a state machine that survives being cut at arbitrary points. feed()
 * copies body bytes by count and gathers everything else into lines, which takeLine() uses to move
 * from step to step; beginBody() ties a part's label to one asked range. A refusal is final and
 * drops the bytes gathered so far. The caller feeds the pieces in order, then calls finish(), then
 * takeRanges().
 */
#include "app/service/cloud/http_byte_ranges_answer.h"

#include "app/service/cloud/cloud_http_client.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

bool isLinearSpace(char c)
{
    return c == ' ' || c == '\t';
}

// RFC 2046's boundary characters, at most 70 of them.
bool isBoundaryText(const QByteArray& text)
{
    if (text.isEmpty() || text.size() > 70) {
        return false;
    }
    static const QByteArray allowed = QByteArrayLiteral("'()+_,-./:=? ");
    return std::all_of(text.cbegin(), text.cend(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || allowed.contains(c);
    });
}

// Needs b >= 0, as the subtraction would itself overflow for a negative one.
qint64 saturatingAdd(qint64 a, qint64 b)
{
    return a > std::numeric_limits<qint64>::max() - b ? std::numeric_limits<qint64>::max() : a + b;
}

} // namespace

// The sizes and the limit are taken from asked_, since the parameter has been moved from by then.
// This relies on asked_ being declared before parts_, answered_ and limit_.
HttpByteRangesAnswer::HttpByteRangesAnswer(QByteArray boundary, std::vector<Range> asked)
    : boundary_(std::move(boundary)), asked_(std::move(asked)), parts_(asked_.size()), answered_(asked_.size(), false),
      limit_(bodyLimit(asked_))
{
    for (std::size_t i = 0; i < asked_.size(); ++i) {
        // At least one byte must lie between neighbours: after 0-9, a range from 10 is refused and
        // one from 11 accepted. The ascending order is also what the binary search in beginBody()
        // depends on.
        if (asked_[i].first < 0 || asked_[i].last < asked_[i].first ||
            (i > 0 && asked_[i].first <= saturatingAdd(asked_[i - 1].last, 1))) {
            refuse(QStringLiteral("ranges asked out of order"));
            return;
        }
    }
    if (asked_.empty() || !isBoundaryText(boundary_)) {
        refuse(QStringLiteral("no boundary or no range"));
    }
}

std::optional<QByteArray> HttpByteRangesAnswer::boundaryOf(const QByteArray& contentType)
{
    const QList<QByteArray> fields = contentType.split(';');
    if (fields.value(0).trimmed().toLower() != "multipart/byteranges") {
        return std::nullopt;
    }
    for (qsizetype i = 1; i < fields.size(); ++i) {
        const QByteArray field = fields[i].trimmed();
        const qsizetype equals = field.indexOf('=');
        if (equals < 0 || field.left(equals).trimmed().toLower() != "boundary") {
            continue;
        }
        QByteArray value = field.mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) {
            value = value.mid(1, value.size() - 2);
        }
        // A trailing space could not be told from the blanks isDelimiter() skips after a boundary.
        // The first boundary field decides; a bad one is not passed over for a later one.
        if (isBoundaryText(value) && !value.endsWith(' ')) {
            return value;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

qint64 HttpByteRangesAnswer::bodyLimit(const std::vector<Range>& asked)
{
    // One allowance more than there are ranges leaves room for the text around the parts. For 0-9
    // and 100-199: 1024 + (10 + 1024) + (100 + 1024) = 3182 bytes.
    qint64 limit = partHeadAllowance;
    for (const Range& range : asked) {
        if (range.first < 0 || range.last < range.first) {
            return 0;
        }
        limit = saturatingAdd(limit, saturatingAdd(range.last - range.first + 1, partHeadAllowance));
    }
    return limit;
}

QByteArray HttpByteRangesAnswer::rangeHeader(const std::vector<Range>& asked)
{
    QByteArray value = "bytes=";
    for (std::size_t i = 0; i < asked.size(); ++i) {
        if (i > 0) {
            value += ',';
        }
        value += QByteArray::number(asked[i].first) + '-' + QByteArray::number(asked[i].last);
    }
    return value;
}

// Keeps the first reason only, and returns false so that a caller can refuse and leave in one
// statement.
bool HttpByteRangesAnswer::refuse(QString why)
{
    if (step_ != Step::damaged) {
        step_ = Step::damaged;
        damage_ = std::move(why);
        parts_.clear();
        line_.clear();
    }
    return false;
}

// With boundary "abc", the line "--abc" opens a part, "--abc--" closes the answer, and blanks may
// follow either; "--abcd" is no delimiter. `closing` means something only when the result is true:
// "--abc--x" sets it and still returns false.
bool HttpByteRangesAnswer::isDelimiter(const QByteArray& line, bool* closing) const
{
    if (!line.startsWith("--") || line.size() < 2 + boundary_.size() ||
        std::memcmp(line.constData() + 2, boundary_.constData(), std::size_t(boundary_.size())) != 0) {
        return false;
    }
    qsizetype i = 2 + boundary_.size();
    *closing = line.size() >= i + 2 && line[i] == '-' && line[i + 1] == '-';
    if (*closing) {
        i += 2;
    }
    for (; i < line.size(); ++i) {
        if (!isLinearSpace(line[i])) {
            return false;
        }
    }
    return true;
}

bool HttpByteRangesAnswer::beginBody()
{
    if (!labelled_) {
        return refuse(QStringLiteral("a part without its Content-Range"));
    }
    const Range range = *labelled_;
    // Finds the one asked range that could start here; both ends must then match, so a part
    // covering only some of a range, or two ranges joined, is refused.
    const auto found = std::lower_bound(asked_.cbegin(), asked_.cend(), range.first,
                                        [](const Range& asked, qint64 first) { return asked.first < first; });
    if (found == asked_.cend() || found->first != range.first || found->last != range.last) {
        return refuse(QStringLiteral("a part of other bytes than asked"));
    }
    current_ = std::size_t(found - asked_.cbegin());
    if (answered_[current_]) {
        return refuse(QStringLiteral("a range answered twice"));
    }
    // Set when the body begins, not when it is complete. That suffices because the closed step
    // cannot be reached from a body until bodyLeft_ is 0, and finish() and takeRanges() both
    // demand that step.
    answered_[current_] = true;
    bodyLeft_ = range.last - range.first + 1;
    parts_[current_].reserve(qsizetype(bodyLeft_));
    step_ = Step::body;
    return true;
}

bool HttpByteRangesAnswer::takeLine(const QByteArray& line)
{
    bool closing = false;
    switch (step_) {
    case Step::preamble:
        headBytes_ += line.size() + 2;
        if (headBytes_ > maxPartHeadBytes) {
            return refuse(QStringLiteral("no delimiter where the parts begin"));
        }
        if (isDelimiter(line, &closing)) {
            if (closing) {
                step_ = Step::closed;
                return true;
            }
            step_ = Step::partHead;
            headBytes_ = 0;
            labelled_.reset();
        }
        return true;
    case Step::partHead: {
        headBytes_ += line.size() + 2;
        if (headBytes_ > maxPartHeadBytes) {
            return refuse(QStringLiteral("a part head past its bound"));
        }
        if (line.isEmpty()) {
            return beginBody();
        }
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            return refuse(QStringLiteral("a part head line that is no header"));
        }
        if (line.left(colon).trimmed().toLower() == "content-range") {
            const std::optional<CloudHttpClient::ContentRange> range =
                CloudHttpClient::contentRange(line.mid(colon + 1).trimmed());
            // The total may be unknown, but a known one must exceed the last offset: 0-9 of 10
            // passes, 0-9 of 9 does not.
            if (!range || labelled_ || range->last < range->first || (range->total && *range->total <= range->last)) {
                return refuse(QStringLiteral("a part's Content-Range unreadable or twice"));
            }
            labelled_ = Range{range->first, range->last};
        }
        return true;
    }
    case Step::afterBody:
        // The CR LF that ends a part's bytes (a bare LF would let a part one byte short, its
        // last byte a CR, pass), then the next delimiter.
        if (!line.isEmpty() || !lineEndedWithCr_) {
            return refuse(QStringLiteral("a part longer than its range"));
        }
        step_ = Step::delimiter;
        return true;
    case Step::delimiter:
        if (!isDelimiter(line, &closing)) {
            return refuse(QStringLiteral("a part longer than its range"));
        }
        // The count starts over, so each part head has the whole bound to itself.
        step_ = closing ? Step::closed : Step::partHead;
        headBytes_ = 0;
        labelled_.reset();
        return true;
    case Step::closed:
        return true;
    case Step::body:
    case Step::damaged:
        break;
    }
    return false;
}

bool HttpByteRangesAnswer::feed(const char* data, qint64 length)
{
    if (step_ == Step::damaged) {
        return false;
    }
    if (length <= 0) {
        return true;
    }
    fed_ = saturatingAdd(fed_, length);
    if (fed_ > limit_) {
        return refuse(QStringLiteral("more bytes than the ranges asked"));
    }
    qint64 at = 0;
    while (at < length) {
        if (step_ == Step::body) {
            // Bytes are taken by count and not searched, as file data may hold line feeds or even
            // text like a delimiter. The rest of the piece goes on to the line reader.
            const qint64 take = std::min(bodyLeft_, length - at);
            parts_[current_].append(data + at, qsizetype(take));
            at += take;
            bodyLeft_ -= take;
            if (bodyLeft_ == 0) {
                step_ = Step::afterBody;
            }
            continue;
        }
        if (step_ == Step::closed) {
            return true; // the epilogue, within the limit above
        }
        const char* end = static_cast<const char*>(std::memchr(data + at, '\n', std::size_t(length - at)));
        const qint64 upTo = end ? qint64(end - data) : length;
        // Checked before appending, so input without a line feed cannot grow line_ past the bound,
        // however it is split.
        if (line_.size() + (upTo - at) > maxLineBytes) {
            return refuse(QStringLiteral("a line past its bound"));
        }
        line_.append(data + at, qsizetype(upTo - at));
        at = upTo;
        if (!end) {
            break;
        }
        ++at; // the line feed
        // Tested on the gathered line, not on this piece, so a CR ending one piece and the LF
        // starting the next still count as a pair.
        lineEndedWithCr_ = line_.endsWith('\r');
        if (lineEndedWithCr_) {
            line_.chop(1);
        }
        const QByteArray line = std::exchange(line_, QByteArray());
        if (!takeLine(line)) {
            return false;
        }
    }
    return true;
}

bool HttpByteRangesAnswer::finish()
{
    if (step_ == Step::damaged) {
        return false;
    }
    if (step_ != Step::closed) {
        return refuse(QStringLiteral("the answer ends before its closing delimiter"));
    }
    if (std::find(answered_.cbegin(), answered_.cend(), false) != answered_.cend()) {
        return refuse(QStringLiteral("a range asked is missing"));
    }
    return true;
}

std::vector<QByteArray> HttpByteRangesAnswer::takeRanges()
{
    // Repeats finish()'s conditions, so an incomplete answer yields an empty list. The bytes are
    // moved out: a second call gives an empty list too.
    if (step_ != Step::closed || std::find(answered_.cbegin(), answered_.cend(), false) != answered_.cend()) {
        return {};
    }
    return std::exchange(parts_, {});
}
