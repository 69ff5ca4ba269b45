/*
 * Finds the objects of a PDF by scanning its bytes for "N 0 obj" headers, with no use of a
 * cross-reference table, and reads their dictionaries and streams from there. scanForObjects has
 * to run first: it fills the tables of headers, offsets and "endstream" positions that the readers
 * search. parseObjStreams then unpacks objects stored inside object streams and puts their
 * dictionaries into the cache that readObjDict answers from. The dictionary lookups work on the
 * copied text alone and answer a missing value with none.
 */
#include "app/service/pdf/pdf_image_extractor.h"

#include "app/service/pdf/pdf_stream_filters.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace detail {

namespace {

// Whitespace of the object scan (NUL included).
bool isWsChar(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\0';
}

// Whitespace of value lookups in dictionary texts.
bool isValueSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// Whitespace as a regular expression's \s sees it.
bool isRegexSpace(char c)
{
    return isValueSpace(c) || c == '\f' || c == '\v';
}

// Ends a name token. Key lookups rely on it to tell a key from a longer one with the same
// beginning: after "/Length" a space passes, the "1" of "/Length1" does not.
bool isDelimiter(char c)
{
    switch (c) {
    case '/': case '(': case ')': case '<': case '>': case '[': case ']': case '{': case '}': case '%':
    case ' ': case '\n': case '\r': case '\t':
        return true;
    default:
        return false;
    }
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Decimal digits as a 64-bit integer; none when empty or too long.
std::optional<qint64> digitsValue(const char* data, qsizetype length)
{
    if (length <= 0) {
        return std::nullopt;
    }
    qint64 value = 0;
    for (qsizetype i = 0; i < length; ++i) {
        if (!isDigit(data[i])) {
            return std::nullopt;
        }
        const int digit = data[i] - '0';
        // Tested before the multiplication, because signed overflow is undefined. With
        // 922337203685477580 so far, a digit 7 still fits (the 64-bit maximum ends in 5807) and an
        // 8 gives none.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

// Decimal digits of the source as a 64-bit integer, as digitsValue.
std::optional<qint64> sourceDigitsValue(const PdfByteSource& source, qint64 start, qint64 length)
{
    if (length <= 0) {
        return std::nullopt;
    }
    qint64 value = 0;
    // Reads through the source byte by byte without a range check of its own; parseInt checks the
    // range, and the object scan passes only digits it has just walked over.
    for (qint64 i = start; i < start + length; ++i) {
        const char c = source.at(i);
        if (!isDigit(c)) {
            return std::nullopt;
        }
        const int digit = c - '0';
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

// The end of a run of digits starting at `i` (i itself when there is none).
qsizetype digitsEnd(const QByteArray& text, qsizetype i)
{
    while (i < text.size() && isDigit(text[i])) {
        ++i;
    }
    return i;
}

// Returns `i` itself when there is no space there, so callers compare the two positions to require
// at least one space, the "+" of \s+.
qsizetype skipRegexSpace(const QByteArray& text, qsizetype i)
{
    while (i < text.size() && isRegexSpace(text[i])) {
        ++i;
    }
    return i;
}

// "<name>\s+(\d+)" (with `reference`: "<name>\s+(\d+)\s+0\s+R"), first match anywhere in the
// text; the number, or none (also when it does not fit 64 bits).
std::optional<qint64> matchNumberAfter(const QByteArray& text, const QByteArray& name, bool reference)
{
    // A name without a number behind it does not end the search. In "/Length1 5 /Length 40" the
    // first "/Length" is followed by a "1" and not a space, so the loop goes on and finds 40.
    for (qsizetype at = text.indexOf(name); at >= 0; at = text.indexOf(name, at + 1)) {
        qsizetype i = at + name.size();
        const qsizetype spaced = skipRegexSpace(text, i);
        if (spaced == i) {
            continue;
        }
        const qsizetype end = digitsEnd(text, spaced);
        if (end == spaced) {
            continue;
        }
        // Only generation 0 counts as a reference here: "/Length 12 0 R" gives 12, "/Length 12 1
        // R" is passed over. Without `reference` the first text also gives 12, so a caller that
        // must tell the two apart asks for the reference form first.
        if (reference) {
            qsizetype j = skipRegexSpace(text, end);
            if (j == end || j >= text.size() || text[j] != '0') {
                continue;
            }
            const qsizetype afterZero = j + 1;
            j = skipRegexSpace(text, afterZero);
            if (j == afterZero || j >= text.size() || text[j] != 'R') {
                continue;
            }
        }
        return digitsValue(text.constData() + spaced, end - spaced);
    }
    return std::nullopt;
}

} // namespace

std::optional<qint64> PdfImageExtractor::numberAfter(const QByteArray& text, const QByteArray& name)
{
    return matchNumberAfter(text, name, false);
}

// The position in the text decides, not the order of `names`: for the names "/A" and "/B", the
// text "/B 2 /A 1" gives 2. Names are compared at a slash, so each must begin with one to match,
// and the space required behind it keeps "/W" from matching "/Width 5".
std::optional<qint64> PdfImageExtractor::numberAfterAny(const QByteArray& text, const std::vector<QByteArray>& names)
{
    for (qsizetype at = text.indexOf('/'); at >= 0; at = text.indexOf('/', at + 1)) {
        for (const QByteArray& name : names) {
            if (text.mid(at, name.size()) != name) {
                continue;
            }
            const qsizetype spaced = skipRegexSpace(text, at + name.size());
            const qsizetype end = digitsEnd(text, spaced);
            if (spaced > at + name.size() && end > spaced) {
                return digitsValue(text.constData() + spaced, end - spaced);
            }
        }
    }
    return std::nullopt;
}

// Collects the object numbers of "n g R" with any generation. "[3 0 R 4 0 R]" gives 3 and 4; with
// `closingBracket` only a reference directly before "]" counts, here 4. A number too long for 64
// bits is left out.
std::vector<qint64> PdfImageExtractor::references(const QByteArray& text, bool closingBracket)
{
    std::vector<qint64> found;
    qsizetype i = 0;
    while (i < text.size()) {
        if (!isDigit(text[i])) {
            ++i;
            continue;
        }
        const qsizetype numberEnd = digitsEnd(text, i);
        const qsizetype generation = skipRegexSpace(text, numberEnd);
        const qsizetype generationEnd = digitsEnd(text, generation);
        const qsizetype r = skipRegexSpace(text, generationEnd);
        if (generation > numberEnd && generationEnd > generation && r > generationEnd && r < text.size()
            && text[r] == 'R') {
            const qsizetype close = skipRegexSpace(text, r + 1);
            if (closingBracket && (close >= text.size() || text[close] != ']')) {
                i = r + 1;
                continue;
            }
            if (const std::optional<qint64> number = digitsValue(text.constData() + i, numberEnd - i)) {
                found.push_back(*number);
            }
            i = r + 1;
        } else {
            // Goes on behind the first number only, since the next one may start a reference: in
            // "5 12 0 R" the try at 5 fails and the one at 12 succeeds.
            i = numberEnd;
        }
    }
    return found;
}

// Without `boundary` the type is a mere prefix, so "Page" also matches "/Type /Pages". With it, a
// slash, ">" or space must follow the name; the end of the text does not count as one.
bool PdfImageExtractor::hasType(const QByteArray& text, const QByteArray& type, bool boundary)
{
    return hasName(text, QByteArrayLiteral("/Type"), type, boundary);
}

bool PdfImageExtractor::hasName(const QByteArray& text, const QByteArray& key, const QByteArray& type, bool boundary)
{
    // Each occurrence of the key is tried, so one with another value, such as a nested
    // dictionary's, does not hide a later match.
    for (qsizetype at = text.indexOf(key); at >= 0; at = text.indexOf(key, at + 1)) {
        const qsizetype i = skipRegexSpace(text, at + key.size());
        if (i < text.size() && text[i] == '/' && text.mid(i + 1, type.size()) == type) {
            const qsizetype after = i + 1 + type.size();
            if (!boundary || (after < text.size() && (text[after] == '/' || text[after] == '>'
                                                      || isRegexSpace(text[after])))) {
                return true;
            }
        }
    }
    return false;
}

PdfImageExtractor::PdfImageExtractor(QByteArray bytes, QString password)
    : source_(std::move(bytes)), password_(std::move(password))
{
}

PdfImageExtractor::PdfImageExtractor(PdfByteSource source, QString password)
    : source_(std::move(source)), password_(std::move(password))
{
}

QByteArray PdfImageExtractor::copyOf(qint64 position, qint64 length) const
{
    const QByteArray view = source_.read(position, length);
    // Building the array from pointer and size copies the bytes, so the result owns its memory
    // whatever `read` handed out. The dictionary cache keeps such texts.
    return QByteArray(view.constData(), view.size());
}

std::optional<qint64> PdfImageExtractor::offsetOf(qint64 object) const
{
    const auto it = offsets_.constFind(object);
    if (it == offsets_.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

// Fills four members in one forward pass. `headers_` and `endstreams_` therefore come out in
// ascending order, which the binary searches in limitAfter and findEndStream depend on. Each
// header is recognised backwards from its "obj": the "0", then the digits of the object number,
// with whitespace between them.
void PdfImageExtractor::scanForObjects(const Progress& progress)
{
    const PdfByteSource& b = source_;
    const qint64 n = b.size();
    int lastSent = -1;
    // The next position at which the progress figure changes.
    qint64 nextStep = 0;
    // Both searches jump from one candidate letter to the next with memchr: most of a scan
    // is image data, where a byte-by-byte walk was a third of the conversion. They go
    // through the file one block at a time, together, so a file is read once.
    const auto endstreamsIn = [&](qint64 from, qint64 to) {
        for (qint64 i = from; i < to; ++i) {
            i = b.indexOf('e', i, to);
            if (i < 0) {
                break;
            }
            // Only the first letter has to lie within the block; the comparison may read past its
            // end, so a keyword that straddles two blocks is still found.
            if (b.matches(i, "endstream", 9)) {
                endstreams_.push_back(i);
            }
        }
    };
    const auto headersIn = [&](qint64 from, qint64 to) {
        for (qint64 i = from; i < to; ++i) {
            i = b.indexOf('o', i, to);
            if (i < 0) {
                break;
            }
            if (progress && i >= nextStep) {
                // Runs from 0 to 9, as `i` stays below n - 3. The next step is the quotient
                // rounded up, the first position with a higher figure: for n = 1003 and i = 250, p
                // is 2 and nextStep is (3 * 1000 + 9) / 10 = 300. In between, one comparison per
                // candidate is enough.
                const int p = int(10 * i / (n - 3));
                if (p > lastSent) {
                    progress(p, 100);
                    lastSent = p;
                }
                nextStep = ((p + 1) * (n - 3) + 9) / 10;
            }
            // The whitespace required before the "o" rules out "endobj", where a "d" stands there.
            if (b.at(i + 1) != 'b' || b.at(i + 2) != 'j' || !isWsChar(b.at(i - 1))) {
                continue;
            }
            qint64 j = i - 1;
            while (j >= 0 && isWsChar(b.at(j))) {
                --j;
            }
            if (j < 1 || b.at(j) != '0' || !isWsChar(b.at(j - 1))) {
                continue;
            }
            qint64 k = j - 1;
            while (k >= 0 && isWsChar(b.at(k))) {
                --k;
            }
            if (k < 0 || !isDigit(b.at(k))) {
                continue;
            }
            const qint64 last = k;
            while (k >= 0 && isDigit(b.at(k))) {
                --k;
            }
            const qint64 first = k + 1;
            // The digits must start the file or follow whitespace, so "x12 0 obj" is not taken for
            // object 12.
            if (first > 0 && !isWsChar(b.at(first - 1))) {
                continue;
            }
            const std::optional<qint64> number = sourceDigitsValue(b, first, last - first + 1);
            if (!number) {
                continue;
            }
            // Headers of repeated objects are kept too, so that an earlier copy of an object still
            // marks where its neighbour ends.
            headers_.push_back(first);
            // A repeated number keeps its first place in `order_` while `offsets_` moves on to the
            // later header. Updated PDFs append new versions of objects, so the last one in the
            // file is the one to read.
            if (!offsets_.contains(*number)) {
                order_.push_back(*number);
            }
            offsets_[*number] = first;
        }
    };
    // "endstream" may start up to n - 10, "obj" up to n - 4.
    constexpr qint64 step = PdfByteSource::kBlockSize;
    for (qint64 from = 5; from <= n - 4;) {
        // Ends at the next multiple of the block size: the first round goes from 5 to the first
        // block edge, later ones cover a whole block each. Both searches finish a block before the
        // next is touched.
        const qint64 to = (from / step + 1) * step;
        endstreamsIn(from, std::min(to, n - 10 + 1));
        headersIn(from, std::min(to, n - 4 + 1));
        from = to;
    }
}

// The end of the stretch an object may occupy: the next header strictly after `offset`, or the end
// of the file. With headers at 15, 90 and 400, limitAfter(90) is 400. It keeps the reader of a
// damaged object from running into the next one's dictionary.
qint64 PdfImageExtractor::limitAfter(qint64 offset) const
{
    const auto next = std::upper_bound(headers_.begin(), headers_.end(), offset);
    return next == headers_.end() ? source_.size() : *next;
}

qint64 PdfImageExtractor::find(const QByteArray& needle, qint64 from, qint64 limit) const
{
    return source_.indexOf(needle, from, limit);
}

bool PdfImageExtractor::matchBytes(qint64 position, const QByteArray& expected) const
{
    return source_.matches(position, expected.constData(), expected.size());
}

std::optional<qint64> PdfImageExtractor::parseInt(qint64 start, qint64 end) const
{
    // An empty range gives none here, which is how readIntObj learns that no digit stood at its
    // position.
    if (start < 0 || end > source_.size() || end <= start) {
        return std::nullopt;
    }
    return sourceDigitsValue(source_, start, end - start);
}

// Expects the offset of a header found by the scan. Only digits and whitespace come before its
// "obj", so the first "j" is the keyword's last letter. -1 when there is none before the limit.
qint64 PdfImageExtractor::afterObjKeyword(qint64 offset, qint64 limit) const
{
    const qint64 j = source_.indexOf('j', offset, limit);
    return j >= 0 ? j + 1 : -1;
}

// Takes the position of the opening parenthesis and returns the one behind its partner. Balanced
// inner parentheses count, and a backslash takes the next byte with it, so "(a\)b)" is one string.
// That step of two can pass the end of the file, hence the final clamp. An unclosed string runs to
// the end of the file, beyond the caller's limit.
qint64 PdfImageExtractor::skipPdfString(qint64 position) const
{
    const qint64 n = source_.size();
    const PdfByteSource& b = source_;
    int depth = 1;
    qint64 i = position + 1;
    while (i < n && depth > 0) {
        const char c = b.at(i);
        if (c == '\\') {
            i += 2;
            continue;
        }
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        }
        ++i;
    }
    return std::min(i, n);
}

QByteArray PdfImageExtractor::readObjDict(qint64 object)
{
    // The cache is more than a shortcut: objects unpacked from object streams may have no offset,
    // and their dictionaries are found only here. An empty result means that the object is unknown
    // or has no dictionary.
    if (const auto cached = dictCache_.constFind(object); cached != dictCache_.constEnd()) {
        return *cached;
    }
    const std::optional<qint64> offset = offsetOf(object);
    if (!offset) {
        return {};
    }
    const qint64 limit = limitAfter(*offset);
    const qint64 from = afterObjKeyword(*offset, limit);
    if (from < 0) {
        return {};
    }
    const PdfByteSource& b = source_;
    qint64 open = -1;
    for (qint64 q = from; q + 1 < limit; ++q) {
        if (b.at(q) == '<' && b.at(q + 1) == '<') {
            open = q;
            break;
        }
        // An object may be a number or an array. Stopping at its "endobj" avoids taking a later
        // "<<" for its dictionary. The test for the single letter spares most positions the full
        // comparison.
        if (b.at(q) == 'e' && matchBytes(q, QByteArrayLiteral("endobj"))) {
            return {};
        }
    }
    if (open < 0) {
        return {};
    }
    int depth = 0;
    qint64 i = open;
    while (i < limit) {
        if (b.at(i) == '<' && i + 1 < limit && b.at(i + 1) == '<') {
            ++depth;
            i += 2;
        } else if (b.at(i) == '>' && i + 1 < limit && b.at(i + 1) == '>') {
            i += 2;
            if (--depth == 0) {
                break;
            }
        } else if (b.at(i) == '(') {
            // A ">>" inside a string must not close the dictionary, so strings are stepped over
            // whole.
            i = skipPdfString(i);
        } else {
            ++i;
        }
    }
    // A string or a dictionary without an end can carry `i` past this object; the text is cut at
    // the limit.
    i = std::min(i, limit);
    QByteArray text = copyOf(open, i - open);
    // Bounded, so a file of countless large dictionaries cannot hold them all.
    if (dictCacheBytes_ + text.size() <= kMaxDictCacheBytes) {
        dictCacheBytes_ += text.size();
        dictCache_.insert(object, text);
    }
    return text;
}

// Returns the stream's bytes decrypted where needed but with their filters still applied;
// parseObjStreams decodes them itself. None when the object has no offset of its own, no
// dictionary, no stream, no data or too much of it.
std::optional<QByteArray> PdfImageExtractor::readObjStream(qint64 object)
{
    const std::optional<qint64> offset = offsetOf(object);
    if (!offset) {
        return std::nullopt;
    }
    const QByteArray dict = readObjDict(object);
    if (dict.isEmpty()) {
        return std::nullopt;
    }
    const qint64 n = source_.size();
    const qint64 limit = limitAfter(*offset);
    qint64 i = afterObjKeyword(*offset, limit);
    if (i < 0) {
        return std::nullopt;
    }
    const PdfByteSource& b = source_;
    int depth = 0;
    bool opened = false;
    // Walks over the dictionary a second time, because readObjDict returns its text but not where
    // it ended. The search for "stream" must begin behind it, or a key or string containing that
    // word would match.
    while (i < limit) {
        if (b.at(i) == '<' && i + 1 < limit && b.at(i + 1) == '<') {
            ++depth;
            opened = true;
            i += 2;
        } else if (b.at(i) == '>' && i + 1 < limit && b.at(i + 1) == '>') {
            i += 2;
            if (opened && depth == 1) {
                break;
            }
            --depth;
        } else if (b.at(i) == '(') {
            i = skipPdfString(i);
        } else {
            ++i;
        }
    }
    qint64 start = -1;
    for (; i < limit && i < n - 6; ++i) {
        if (matchBytes(i, QByteArrayLiteral("stream"))) {
            start = i + 6;
            break;
        }
        if (matchBytes(i, QByteArrayLiteral("endobj"))) {
            return std::nullopt;
        }
    }
    if (start < 0) {
        return std::nullopt;
    }
    // Drops the line end behind the keyword, be it CR LF, LF or CR, which is not part of the data.
    if (start < n && b.at(start) == '\r') {
        ++start;
    }
    if (start < n && b.at(start) == '\n') {
        ++start;
    }
    qint64 end;
    // The reference form is asked for first: for "/Length 12 0 R" the plain form would match as
    // well and take object number 12 for a length of 12 bytes.
    if (const std::optional<qint64> lengthObject = matchNumberAfter(dict, QByteArrayLiteral("/Length"), true)) {
        const std::optional<qint64> length = readIntObj(*lengthObject);
        // The length is compared with the file size before it is added, so a huge number cannot
        // overflow the sum. The data may run past `limit`: bytes inside a stream can look like an
        // object header and must not cut it short.
        end = length && *length <= n ? start + *length : findEndStream(start);
    } else if (const std::optional<qint64> length = matchNumberAfter(dict, QByteArrayLiteral("/Length"), false)) {
        // n + 1 is an end that cannot be right; it sends an oversized length to the "endstream"
        // search below.
        end = *length <= n ? start + *length : n + 1;
    } else {
        end = findEndStream(start);
    }
    // A length of zero or one reaching past the file falls back to the "endstream" position. If
    // that finds nothing either, `end` equals `start` and the next test returns none.
    if (end <= start || end > n) {
        end = findEndStream(start);
    }
    if (!(start < end && end <= n)) {
        return std::nullopt;
    }
    // Checked before the read, so an oversized stream costs no memory.
    if (end - start > kMaxImageBytes) {
        return std::nullopt;
    }
    QByteArray data = source_.read(start, end - start);
    if (encrypted_ && encryptionKey_ && streamIsEncrypted(object, dict)) {
        return decryptStream(object, data);
    }
    return data;
}

// The first "endstream" at or after `start`, moved back over all whitespace and NUL bytes before
// it, though never before `start`. Returns `start` when there is none, which the caller sees as an
// empty stream.
qint64 PdfImageExtractor::findEndStream(qint64 start) const
{
    const auto it = std::lower_bound(endstreams_.begin(), endstreams_.end(), start);
    if (it == endstreams_.end()) {
        return start;
    }
    qint64 position = *it;
    while (position > start && isWsChar(source_.at(position - 1))) {
        --position;
    }
    return position;
}

// Reads an object that is a bare number, such as an indirect stream length: "7 0 obj 1234 endobj"
// gives 1234. A sign or any other first character gives none.
std::optional<qint64> PdfImageExtractor::readIntObj(qint64 object)
{
    const std::optional<qint64> offset = offsetOf(object);
    if (!offset) {
        return std::nullopt;
    }
    qint64 i = afterObjKeyword(*offset, limitAfter(*offset));
    if (i < 0) {
        return std::nullopt;
    }
    while (i < source_.size() && isWsChar(source_.at(i))) {
        ++i;
    }
    qint64 end = i;
    while (end < source_.size() && isDigit(source_.at(end))) {
        ++end;
    }
    return parseInt(i, end);
}

// Expands zlib data to at most `limit` bytes. Truncated input yields what came out so far, while
// corrupt input or too much output yields none. Each way out after the initialisation calls
// inflateEnd, as zlib's state would leak otherwise.
std::optional<QByteArray> PdfImageExtractor::inflate(const QByteArray& data, qint64 limit)
{
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) {
        return std::nullopt;
    }
    QByteArray out;
    constexpr qint64 kChunk = 64 * 1024;
    const auto* next = reinterpret_cast<const Bytef*>(data.constData());
    qint64 remaining = data.size();
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        if (zs.avail_in == 0) {
            if (remaining == 0) {
                break; // all input used: what came out stands, as readers of damaged files expect
            }
            // zlib counts its input in a uInt, so an array larger than that is handed over in
            // pieces.
            const auto piece = static_cast<uInt>(std::min<qint64>(remaining, std::numeric_limits<uInt>::max()));
            // The cast only satisfies the field's type; zlib does not write to its input.
            zs.next_in = const_cast<Bytef*>(next);
            zs.avail_in = piece;
            next += piece;
            remaining -= piece;
        }
        // The last round gets less than a full chunk, so the output never grows past the limit.
        // Once the limit is reached with input left and no end of stream seen, the result is
        // refused, not cut short.
        const qint64 room = std::min(kChunk, limit - out.size());
        if (room <= 0) {
            inflateEnd(&zs);
            return std::nullopt;
        }
        const qsizetype before = out.size();
        out.resize(before + room);
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + before);
        zs.avail_out = static_cast<uInt>(room);
        status = ::inflate(&zs, Z_NO_FLUSH);
        // Cuts the array back to what was written: with 65536 bytes of room and 60000 still free,
        // 5536 stay.
        out.resize(before + (room - zs.avail_out));
        // Z_BUF_ERROR only says that no progress was possible. With no input left it is a request
        // for more and the loop goes on; with input still waiting it counts as a failure.
        if (status == Z_NEED_DICT || status == Z_DATA_ERROR || status == Z_MEM_ERROR
            || (status == Z_BUF_ERROR && zs.avail_in != 0)) {
            inflateEnd(&zs);
            return std::nullopt;
        }
        if (status == Z_BUF_ERROR && remaining == 0) {
            break;
        }
    }
    inflateEnd(&zs);
    return out;
}

// Needs the tables of scanForObjects. The objects it unpacks go into `objStmObjects_` and, if they
// are dictionaries, into `dictCache_`; they are not added to `order_`. A stream that cannot be
// read is skipped and the others still count.
void PdfImageExtractor::parseObjStreams(const Progress& progress)
{
    std::vector<qint64> streams;
    for (const qint64 object : order_) {
        if (hasType(readObjDict(object), QByteArrayLiteral("ObjStm"))) {
            streams.push_back(object);
        }
    }
    const qint64 m = qint64(streams.size());
    for (qint64 index = 0; index < m; ++index) {
        if (progress) {
            // Reports 15 to 24 of 100, above the 0 to 9 of the scan.
            progress(int(15 + 10 * index / m), 100);
        }
        const qint64 object = streams[size_t(index)];
        const QByteArray dict = readObjDict(object);
        const std::optional<qint64> count = matchNumberAfter(dict, QByteArrayLiteral("/N"), false);
        const std::optional<qint64> first = matchNumberAfter(dict, QByteArrayLiteral("/First"), false);
        if (!count || !first) {
            continue;
        }
        const std::optional<QByteArray> data = readObjStream(object);
        if (!data) {
            continue;
        }
        // Through every filter a reader takes for object streams: a tree kept in an
        // ASCII-hex or LZW stream is a tree all the same.
        const qint64 budget = std::min(kMaxInflatedStream, kMaxInflatedTotal - inflated_);
        const std::optional<QByteArray> inflated =
            budget > 0 ? PdfStreamFilters::decode(*data, dict, budget, [this](const QByteArray& value) { return resolveValue(value); })
                       : std::nullopt;
        if (!inflated || *first > inflated->size()) {
            continue;
        }
        inflated_ += inflated->size();
        // The part before /First lists pairs of object number and offset. `simplified` turns any
        // run of whitespace into one space, so the split yields no empty tokens between numbers.
        const QList<QByteArray> tokens = inflated->left(*first).simplified().split(' ');
        std::vector<std::pair<qint64, qint64>> pairs;
        for (qsizetype t = 0; t + 1 < tokens.size() && qint64(pairs.size()) < *count; t += 2) {
            const std::optional<qint64> number = digitsValue(tokens[t].constData(), tokens[t].size());
            const std::optional<qint64> at = digitsValue(tokens[t + 1].constData(), tokens[t + 1].size());
            if (number && at) {
                pairs.emplace_back(*number, *at);
            }
        }
        const qint64 size = inflated->size();
        for (size_t k = 0; k < pairs.size(); ++k) {
            const qint64 start = *first + pairs[k].second;
            // An object reaches to the start of the next pair's. With /First 11 and the header "11
            // 0 12 25 ", object 11 takes bytes 11 to 35 and object 12 the rest from 36.
            const qint64 end = k + 1 < pairs.size() ? *first + pairs[k + 1].second : size;
            // Offsets come from the file and may point outside the data or run backwards; such an
            // entry is dropped and the next one tried.
            if (start < 0 || start >= size || end > size || end < start) {
                continue;
            }
            const QByteArray text = inflated->mid(start, end - start).trimmed();
            objStmObjects_.insert(pairs[k].first, text);
            if (text.startsWith("<<")) {
                // Makes readObjDict answer for this number. `dictCacheBytes_` is not charged for
                // it; the total on inflated bytes bounds these texts instead.
                dictCache_.insert(pairs[k].first, text);
            }
        }
    }
}

// ---- Dictionary text ----

namespace {

// Where the value of `key` starts in the text: the first occurrence followed by a delimiter,
// then past spaces. -1 when there is none.
qsizetype valueStart(const QByteArray& dict, const QByteArray& key)
{
    if (key.isEmpty()) {
        return -1;
    }
    // Finds the key at any depth. The delimiter test lets "/W" pass over "/Width", and the search
    // then resumes one character further on.
    qsizetype at = dict.indexOf(key);
    while (at >= 0) {
        const qsizetype after = at + key.size();
        if (after >= dict.size()) {
            return -1;
        }
        if (isDelimiter(dict[after])) {
            break;
        }
        at = dict.indexOf(key, at + 1);
    }
    if (at < 0) {
        return -1;
    }
    qsizetype i = at + key.size();
    while (i < dict.size() && isValueSpace(dict[i])) {
        ++i;
    }
    return i < dict.size() ? i : -1;
}

// Expects an index inside the text, as valueStart returns it. The first character selects the kind
// of value, and the result keeps its own marks: "/Name", "[1 2]", "<41>", "(text)". An array,
// string or dictionary without an end gives the rest of the text.
std::optional<QByteArray> valueAt(const QByteArray& dict, qsizetype i)
{
    const char c = dict[i];
    if (c == '/') {
        qsizetype j = i + 1;
        while (j < dict.size() && !isDelimiter(dict[j])) {
            ++j;
        }
        return dict.mid(i, j - i);
    }
    if (c == '[') {
        return PdfImageExtractor::readBracket(dict, i, '[', ']');
    }
    if (c == '<' && i + 1 < dict.size() && dict[i + 1] == '<') {
        return PdfImageExtractor::readDictBracket(dict, i);
    }
    if (c == '<') {
        const qsizetype close = dict.indexOf('>', i);
        return close < 0 ? dict.mid(i) : dict.mid(i, close - i + 1);
    }
    if (c == '(') {
        return PdfImageExtractor::readBracket(dict, i, '(', ')');
    }
    if (isDigit(c) || c == '-' || c == '+' || c == '.') {
        qsizetype j = i;
        while (j < dict.size() && !isValueSpace(dict[j]) && dict[j] != '/' && dict[j] != '>') {
            ++j;
        }
        const QByteArray token = dict.mid(i, j - i).trimmed();
        // "12  0\nR" is a reference: normalised to single spaces.
        qsizetype k = j;
        while (k < dict.size() && isValueSpace(dict[k])) {
            ++k;
        }
        // A number may be the start of a reference, so a second number and an "R" are looked for
        // behind it. In "/Count 5 /Kids" no digits follow and the token "5" stands alone.
        const qsizetype digits = digitsEnd(dict, k);
        if (k > j && digits > k) {
            qsizetype r = digits;
            while (r < dict.size() && isValueSpace(dict[r])) {
                ++r;
            }
            if (r > digits && r < dict.size() && dict[r] == 'R') {
                return token + ' ' + dict.mid(k, digits - k) + " R";
            }
        }
        return token;
    }
    for (const char* word : {"true", "false", "null"}) {
        if (dict.mid(i).startsWith(word)) {
            return QByteArray(word);
        }
    }
    return std::nullopt;
}

} // namespace

// Takes the first occurrence at whatever depth: for "/W" in "<</A <</W 5>> /W 7>>" it gives 5,
// where topLevelVal gives 7.
std::optional<QByteArray> PdfImageExtractor::dictVal(const QByteArray& dict, const QByteArray& key)
{
    const qsizetype i = valueStart(dict, key);
    return i < 0 ? std::nullopt : valueAt(dict, i);
}

std::optional<QByteArray> PdfImageExtractor::topLevelVal(const QByteArray& dict, const QByteArray& key)
{
    // Keys of nested dictionaries and the insides of strings are blanked in a copy, so the
    // key is found only at this dictionary's own level; the value is read from the original.
    QByteArray flat = dict;
    int depth = 0;
    for (qsizetype i = 0; i < flat.size(); ++i) {
        if (flat[i] == '(') {
            int strings = 1;
            qsizetype j = i + 1;
            while (j < flat.size() && strings > 0) {
                if (flat[j] == '\\') {
                    flat[j] = ' ';
                    if (j + 1 < flat.size()) {
                        flat[j + 1] = ' ';
                    }
                    j += 2;
                    continue;
                }
                strings += flat[j] == '(' ? 1 : (flat[j] == ')' ? -1 : 0);
                // The closing parenthesis stays, as does the opening one; just the content between
                // them is blanked, so that neither a slash nor "<<" in a string is taken for
                // structure.
                if (strings > 0) {
                    flat[j] = ' ';
                }
                ++j;
            }
            // One less than the next position, because the loop adds one. The clamp covers a
            // string that ends in a backslash, where `j` has gone past the end.
            i = std::min(j, flat.size()) - 1;
            continue;
        }
        if (flat[i] == '<' && i + 1 < flat.size() && flat[i + 1] == '<') {
            ++depth;
            ++i;
            continue;
        }
        if (flat[i] == '>' && i + 1 < flat.size() && flat[i + 1] == '>') {
            --depth;
            ++i;
            continue;
        }
        // Blanking the slash is enough to hide a nested key. Depth 1 is inside the outermost "<<",
        // so the text must include those brackets: without them the depth stays 0 and no key is
        // found.
        if (depth != 1 && flat[i] == '/') {
            flat[i] = ' ';
        }
    }
    const qsizetype i = valueStart(flat, key);
    return i < 0 ? std::nullopt : valueAt(dict, i);
}

// Expects `start` at the opening character and returns the text with both brackets, or everything
// from `start` if the closing one is missing. Nested pairs are counted, so "[1 [2] 3] 4" gives "[1
// [2] 3]".
QByteArray PdfImageExtractor::readBracket(const QByteArray& text, qsizetype start, char open, char close)
{
    int depth = 0;
    qsizetype i = start;
    while (i < text.size()) {
        const char c = text[i];
        // A bracket inside a string is not part of the array's structure: "[(a]b) 1]" is read to
        // its last character.
        if (open == '[' && c == '(') {
            int strings = 1;
            ++i;
            while (i < text.size() && strings > 0) {
                if (text[i] == '\\') {
                    i += 2;
                    continue;
                }
                strings += text[i] == '(' ? 1 : (text[i] == ')' ? -1 : 0);
                ++i;
            }
            continue;
        }
        if (open == '(' && c == '\\') {
            i += 2;
            continue;
        }
        if (c == open) {
            ++depth;
        } else if (c == close) {
            if (depth == 1) {
                return text.mid(start, i - start + 1);
            }
            --depth;
        }
        ++i;
    }
    return text.mid(start);
}

// As readBracket, for the two-character marks: both characters are consumed at once, so "<</A <</B
// 1>>>>" closes the inner dictionary first and then the outer one. A single "<" or ">" changes
// nothing.
QByteArray PdfImageExtractor::readDictBracket(const QByteArray& text, qsizetype start)
{
    int depth = 0;
    qsizetype i = start;
    while (i < text.size()) {
        if (text[i] == '<' && i + 1 < text.size() && text[i + 1] == '<') {
            ++depth;
            i += 2;
        } else if (text[i] == '>' && i + 1 < text.size() && text[i + 1] == '>') {
            if (depth == 1) {
                return text.mid(start, i + 2 - start);
            }
            --depth;
            i += 2;
        } else {
            ++i;
        }
    }
    return text.mid(start);
}

// The whole value must be one reference: "12 0 R" gives 12, while "12 0 R 5" and "12" give none.
// The generation must be there but is not looked at.
std::optional<qint64> PdfImageExtractor::resolveRef(const std::optional<QByteArray>& value)
{
    if (!value) {
        return std::nullopt;
    }
    const QByteArray text = value->trimmed();
    const qsizetype numberEnd = digitsEnd(text, 0);
    qsizetype i = skipRegexSpace(text, numberEnd);
    if (numberEnd == 0 || i == numberEnd) {
        return std::nullopt;
    }
    const qsizetype generationEnd = digitsEnd(text, i);
    if (generationEnd == i) {
        return std::nullopt;
    }
    i = skipRegexSpace(text, generationEnd);
    // The "R" has to be the last character of the trimmed text.
    if (i == generationEnd || i != text.size() - 1 || text[i] != 'R') {
        return std::nullopt;
    }
    return digitsValue(text.constData(), numberEnd);
}

namespace {

std::optional<qint64> integerValue(const std::optional<QByteArray>& value)
{
    // valueAt writes references with single spaces, so this test turns away "12 0 R", which is no
    // number in itself. A fraction such as "1.5" fails later, at its point.
    if (!value || value->isEmpty() || value->contains(' ')) {
        return std::nullopt;
    }
    const bool negative = value->startsWith('-');
    const qsizetype skip = negative || value->startsWith('+') ? 1 : 0;
    const std::optional<qint64> magnitude = digitsValue(value->constData() + skip, value->size() - skip);
    if (!magnitude) {
        return std::nullopt;
    }
    // The magnitude is at most the largest 64-bit value, so negating it cannot overflow.
    return negative ? -*magnitude : *magnitude;
}

} // namespace

// Does not follow references: an indirect number gives none here, and resolveRef with readIntObj
// is the way to its value.
std::optional<qint64> PdfImageExtractor::intVal(const QByteArray& dict, const QByteArray& key)
{
    return integerValue(dictVal(dict, key));
}

std::optional<qint64> PdfImageExtractor::topLevelInt(const QByteArray& dict, const QByteArray& key)
{
    return integerValue(topLevelVal(dict, key));
}


// Decodes the first literal string in the text; what precedes its parenthesis is ignored. A
// missing closing parenthesis ends the string with the text, and a string without content gives
// none.
std::optional<QByteArray> PdfImageExtractor::parsePdfStringLiteral(const QByteArray& text)
{
    const qsizetype open = text.indexOf('(');
    if (open < 0) {
        return std::nullopt;
    }
    QByteArray out;
    int depth = 1;
    qsizetype i = open + 1;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\\') {
            if (i + 1 >= text.size()) {
                break;
            }
            const char d = text[i + 1];
            i += 2;
            switch (d) {
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            default:
                if (d >= '0' && d <= '7') {
                    int value = d - '0';
                    // Takes up to two more octal digits, three in all: "\101" is 65, and "\0053"
                    // is byte 5 followed by the character "3". Values above 255 keep their low
                    // byte, so "\777" becomes 255.
                    for (int more = 0; more < 2 && i < text.size() && text[i] >= '0' && text[i] <= '7'; ++more, ++i) {
                        value = value * 8 + (text[i] - '0');
                    }
                    out += char(value & 0xFF);
                } else {
                    // Other escaped characters stand for themselves, which covers "\(", "\)" and
                    // "\\". As they are consumed here, they do not change the depth.
                    out += d;
                }
            }
            continue;
        }
        if (c == '(') {
            // Balanced inner parentheses belong to the content and are copied; only the one that
            // closes the string is left out.
            ++depth;
        } else if (c == ')' && --depth == 0) {
            break;
        }
        out += c;
        ++i;
    }
    if (out.isEmpty()) {
        return std::nullopt;
    }
    return out;
}

// Decodes the first hex string in the text, "<<" being a dictionary and refused. One character
// that is no hex digit makes the whole string none. Unlike a literal string, an empty "<>" gives
// an empty array.
std::optional<QByteArray> PdfImageExtractor::parsePdfHexString(const QByteArray& text)
{
    const qsizetype open = text.indexOf('<');
    if (open < 0 || (open + 1 < text.size() && text[open + 1] == '<')) {
        return std::nullopt;
    }
    const qsizetype close = text.indexOf('>', open + 1);
    if (close < 0) {
        return std::nullopt;
    }
    QByteArray digits;
    for (qsizetype i = open + 1; i < close; ++i) {
        if (!isWsChar(text[i]) && text[i] != '\f') {
            digits += text[i];
        }
    }
    // PDF reads a missing last digit as 0: "<41 4>" becomes 4140 and gives the bytes 0x41 and
    // 0x40. The padding also keeps the pairwise loop below inside the array.
    if (digits.size() % 2 != 0) {
        digits += '0';
    }
    QByteArray out;
    out.reserve(digits.size() / 2);
    for (qsizetype i = 0; i < digits.size(); i += 2) {
        const int high = PdfStreamFilters::hexDigit(digits[i]);
        const int low = PdfStreamFilters::hexDigit(digits[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        out += char(high * 16 + low);
    }
    return out;
}

} // namespace detail
