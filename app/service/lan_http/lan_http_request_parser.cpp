/*
 * Turns the bytes of a request head into a LanHttpRequest, one byte at a time. feed() gathers a
 * line until CR LF and passes it to parseLine(), which treats the first line as the request line
 * and later ones as headers; an empty line leads to finish(). Everything needed between calls
 * lives in members, so the input may be split at any byte. The first failure is final, because
 * feed() takes nothing more once the state has left NeedMore.
 */
#include "app/service/lan_http/lan_http_request_parser.h"

#include <QStringDecoder>

namespace {

// RFC 9110 token characters.
bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
        return true;
    default:
        return false;
    }
}

bool isToken(QByteArrayView text)
{
    if (text.isEmpty()) {
        return false;
    }
    for (char c : text) {
        if (!isTokenChar(c)) {
            return false;
        }
    }
    return true;
}

QByteArrayView trimmedBlanks(QByteArrayView text)
{
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t')) {
        text = text.sliced(1);
    }
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t')) {
        text.chop(1);
    }
    return text;
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Form decoding ("+" a blank, "%XX" a byte), then strict UTF-8. A "%" without two hex
// digits makes the whole value undecodable rather than passing through.
std::optional<QString> decodeComponent(QByteArrayView text)
{
    QByteArray bytes = text.toByteArray();
    // Blanks are put in before the percent escapes are decoded, so an escaped plus survives:
    // "a+b%2Bc" gives "a b+c". Decoding first would turn both into blanks.
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '+') {
            bytes[i] = ' ';
        } else if (bytes[i] == '%' && (i + 2 >= bytes.size() || !isHexDigit(bytes[i + 1]) || !isHexDigit(bytes[i + 2]))) {
            return std::nullopt;
        }
    }
    // Stateless makes a multi-byte character cut off at the end an error instead of something kept
    // for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(QByteArray::fromPercentEncoding(bytes));
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return decoded;
}

} // namespace

std::optional<QString> LanHttpRequest::queryValue(QByteArrayView key) const
{
    QByteArrayView rest(query);
    while (!rest.isEmpty()) {
        const qsizetype amp = rest.indexOf('&');
        const QByteArrayView pair = amp < 0 ? rest : rest.first(amp);
        rest = amp < 0 ? QByteArrayView() : rest.sliced(amp + 1);
        const qsizetype eq = pair.indexOf('=');
        const QByteArrayView name = eq < 0 ? pair : pair.first(eq);
        // The name is decoded as well, so "n%61me" matches "name". A name that does not decode
        // equals no key and is passed over.
        if (decodeComponent(name) == QString::fromLatin1(key)) {
            // The first match decides, even if its value does not decode: "id=%zz&id=a" gives
            // none. A key without "=" gives an empty string, not none.
            return decodeComponent(eq < 0 ? QByteArrayView() : pair.sliced(eq + 1));
        }
    }
    return std::nullopt;
}

void LanHttpRequestParser::fail(int status)
{
    state_ = State::Failed;
    errorStatus_ = status;
    // The parse methods work on views into this buffer, so after fail() they must return without
    // touching their line again.
    line_.clear();
}

// For "GET / HTTP/1.1", "Host: a" and the blank line, each with CR LF, 16 + 9 + 2 = 27 bytes are
// taken. If 30 were passed in, the last 3 are the start of the body.
qsizetype LanHttpRequestParser::feed(QByteArrayView data)
{
    qsizetype taken = 0;
    while (state_ == State::NeedMore && taken < data.size()) {
        const char c = data[taken++];
        ++examined_;
        // Line ends count too: 16384 bytes may pass and the next one fails with 431.
        if (++headBytes_ > kMaxHeadBytes) {
            fail(431);
            break;
        }
        if (sawCr_) {
            // The flag outlives the call, so a CR ending one chunk pairs with an LF starting the
            // next.
            sawCr_ = false;
            if (c != '\n') {
                fail(400);
                break;
            }
            // An empty line before the request line does not end the head; it goes to parseLine()
            // and is refused there.
            if (line_.isEmpty() && sawRequestLine_) {
                if (finish()) {
                    state_ = State::Done;
                }
                break;
            }
            if (!parseLine(line_)) {
                break;
            }
            line_.clear();
        } else if (c == '\r') {
            sawCr_ = true;
        } else if (c == '\n' || c == '\0') {
            fail(400);
        } else {
            line_.append(c);
        }
    }
    return taken;
}

bool LanHttpRequestParser::parseLine(QByteArrayView line)
{
    if (!sawRequestLine_) {
        sawRequestLine_ = true;
        if (!parseRequestLine(line)) {
            fail(400);
            return false;
        }
        return true;
    }
    // Checked before the line is parsed, so header 65 gives 431 even when it is malformed.
    if (request_.headers.size() >= kMaxHeaders) {
        fail(431);
        return false;
    }
    if (!parseHeader(line)) {
        fail(400);
        return false;
    }
    return true;
}

bool LanHttpRequestParser::parseRequestLine(QByteArrayView line)
{
    // Exactly two blanks are accepted. In "GET /a?b=1 HTTP/1.1" they stand at 3 and 10, so the
    // target is the 6 bytes from 4 on, split into path "/a" and query "b=1".
    const qsizetype first = line.indexOf(' ');
    if (first <= 0) {
        return false;
    }
    const qsizetype second = line.indexOf(' ', first + 1);
    if (second < 0 || line.indexOf(' ', second + 1) >= 0) {
        return false;
    }
    const QByteArrayView method = line.first(first);
    const QByteArrayView target = line.sliced(first + 1, second - first - 1);
    const QByteArrayView version = line.sliced(second + 1);
    if (!isToken(method) || target.isEmpty() || target.front() != '/') {
        return false;
    }
    // Bytes from 0x80 up are refused whether char is signed (they compare below 0x21) or unsigned
    // (above 0x7e).
    for (char c : target) {
        // Visible ASCII only: anything else must come percent-escaped.
        if (c < 0x21 || c > 0x7e || c == '#') {
            return false;
        }
    }
    if (version == "HTTP/1.1") {
        request_.minorVersion = 1;
    } else if (version == "HTTP/1.0") {
        request_.minorVersion = 0;
    } else {
        return false;
    }
    request_.method = method.toByteArray();
    const qsizetype question = target.indexOf('?');
    request_.path = (question < 0 ? target : target.first(question)).toByteArray();
    request_.query = question < 0 ? QByteArray() : target.sliced(question + 1).toByteArray();
    return true;
}

bool LanHttpRequestParser::parseHeader(QByteArrayView line)
{
    const qsizetype colon = line.indexOf(':');
    // A line starting with a blank would fold into the one before: refused.
    if (colon <= 0 || !isToken(line.first(colon))) {
        return false;
    }
    const QByteArrayView value = trimmedBlanks(line.sliced(colon + 1));
    for (char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7f) {
            return false;
        }
    }
    const QByteArray name = line.first(colon).toByteArray().toLower();
    if (name == "content-length") {
        // Tests whether a length was set, not its value, so a repeat after "0" is refused too.
        // Eighteen digits stay below 10^18, which fits in qint64, so the sum below cannot
        // overflow.
        if (request_.contentLength || value.isEmpty() || value.size() > 18) {
            return false;
        }
        qint64 length = 0;
        for (char c : value) {
            if (c < '0' || c > '9') {
                return false;
            }
            length = length * 10 + (c - '0');
        }
        request_.contentLength = length;
    } else if (name == "transfer-encoding") {
        return false;
    } else if (name == "host") {
        if (sawHost_) {
            return false;
        }
        sawHost_ = true;
    } else if (name == "expect") {
        request_.expectContinue = value.compare("100-continue", Qt::CaseInsensitive) == 0;
    }
    request_.headers.append({name, value.toByteArray()});
    return true;
}

bool LanHttpRequestParser::finish()
{
    // HTTP/1.0 may come without a Host. This can be decided only here, once all headers are in.
    if (request_.minorVersion == 1 && !sawHost_) {
        fail(400);
        return false;
    }
    return true;
}
