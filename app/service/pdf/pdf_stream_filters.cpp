/*
 * Turns the stored bytes of a PDF stream into its contents by running the filters listed under
 * /Filter one after another, the output of each stage being the input of the next. decode() first
 * splits /Filter and /DecodeParms into lists, so that a filter and its parameters pair up by
 * position, and then picks a decoder by name; inflating and undoing predictors is left to
 * PdfImageExtractor. The decoders here share no state but keep one contract: the output cap is
 * tested before bytes are appended, the caller's step counter grows on success and failure alike,
 * and broken input gives none.
 */
#include "app/service/pdf/pdf_stream_filters.h"

#include "app/service/pdf/pdf_image_extractor.h"

#include <QList>

#include <algorithm>
#include <array>
#include <vector>

namespace detail {

namespace {

bool pdfFilterIsSpace(char c)
{
    // These six are PDF's white space; NUL is one of them, so zero bytes between tokens are
    // skipped like blanks.
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

// Ends a name in pdfFilterElements(): in "/Fl/AHx" the second slash closes the first name without
// a space between them.
bool pdfFilterIsDelimiter(char c)
{
    return pdfFilterIsSpace(c) || c == '/' || c == '[' || c == ']' || c == '<' || c == '>' || c == '(' || c == ')' ||
           c == '%';
}

bool pdfFilterIsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The top-level values of an array's text ("[...]"), or the one value of any other text:
// names, dictionaries (matched "<<" to ">>" by counting), null and "n g R" references.
// Anything else, or more than `most`, gives none.
std::optional<QList<QByteArray>> pdfFilterElements(const QByteArray& value, qsizetype most)
{
    QByteArray text = value.trimmed();
    if (text.startsWith('[')) {
        if (!text.endsWith(']')) {
            return std::nullopt;
        }
        text = text.mid(1, text.size() - 2);
    }
    QList<QByteArray> found;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        if (pdfFilterIsSpace(text[i])) {
            ++i;
            continue;
        }
        // Tested after white space is skipped and before another value is read, so exactly `most`
        // values with blanks behind them still pass.
        if (found.size() >= most) {
            return std::nullopt;
        }
        const qsizetype start = i;
        if (text[i] == '/') {
            // Step over the slash first: it is itself a delimiter and would end the name before it
            // began.
            ++i;
            while (i < n && !pdfFilterIsDelimiter(text[i])) {
                ++i;
            }
        } else if (text[i] == '<' && i + 1 < n && text[i + 1] == '<') {
            qint64 depth = 0;
            // Ends at the ">>" that closes the first "<<": in "<< /A << /B 1 >> >>" the depth goes
            // 1, 2, 1, 0. Text that runs out earlier leaves the depth above zero and is refused
            // below.
            while (i < n) {
                if (i + 1 < n && text[i] == '<' && text[i + 1] == '<') {
                    ++depth;
                    i += 2;
                } else if (i + 1 < n && text[i] == '>' && text[i + 1] == '>') {
                    i += 2;
                    if (--depth == 0) {
                        break;
                    }
                } else {
                    ++i;
                }
            }
            if (depth != 0) {
                return std::nullopt;
            }
        } else if (text.mid(i, 4) == "null") {
            // A null keeps its place in the list: in "[null << /Predictor 12 >>]" the dictionary
            // stays with the second filter.
            i += 4;
        } else if (pdfFilterIsDigit(text[i])) {
            // "n g R": two runs of digits and the R.
            int part = 0;
            // Each round has to consume something. "12 0 R" passes in three rounds; "12 /X" fails
            // in the second, where no digit follows; a lone "12" runs out of text with `part` at 1
            // and is refused after the loop.
            while (i < n && part < 3) {
                const qsizetype at = i;
                if (part < 2) {
                    while (i < n && pdfFilterIsDigit(text[i])) {
                        ++i;
                    }
                } else if (text[i] == 'R') {
                    ++i;
                }
                if (i == at) {
                    return std::nullopt;
                }
                ++part;
                while (part < 3 && i < n && pdfFilterIsSpace(text[i])) {
                    ++i;
                }
            }
            if (part != 3) {
                return std::nullopt;
            }
        } else {
            return std::nullopt;
        }
        found.append(text.mid(start, i - start));
    }
    return found;
}

// Swaps a reference for the text it names; with no resolver, or a last character other than R, the
// value passes through. decode() applies it to whole entries and to list elements, so either may
// be indirect. The result is trimmed because decode() compares names exactly and looks for "<<" at
// the very start.
QByteArray pdfFilterDirect(const QByteArray& value, const PdfStreamFilters::Resolve& resolve)
{
    if (!resolve || value.isEmpty() || value.back() != 'R') {
        return value;
    }
    return resolve(value).trimmed();
}

// A stage's output grows past `limit`.
bool pdfFilterFull(const QByteArray& out, qint64 adding, qint64 limit)
{
    // Written as a subtraction so that no sum can overflow. With a limit of 10 and 8 bytes out,
    // adding 2 is allowed and adding 3 is not.
    return adding > limit - qint64(out.size());
}

} // namespace

int PdfStreamFilters::hexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::optional<QByteArray> PdfStreamFilters::asciiHex(const QByteArray& data, qint64 limit, qint64& steps)
{
    QByteArray out;
    // Two digits make a byte, and one more byte covers an odd last digit. The limit caps the
    // reservation, so a long input cannot claim more memory than its output may fill.
    out.reserve(qsizetype(std::min<qint64>(data.size() / 2 + 1, limit)));
    // The first digit of an open pair, or -1 between pairs.
    int high = -1;
    qsizetype i = 0;
    // What was read and written counts, whether the stage ends well or not.
    const auto fail = [&] {
        steps += i + out.size();
        return std::nullopt;
    };
    for (; i < data.size(); ++i) {
        const char c = data[i];
        if (c == '>') {
            break;
        }
        // White space may stand even between the two digits of a byte, so `high` is left as it is.
        if (pdfFilterIsSpace(c)) {
            continue;
        }
        const int value = hexDigit(c);
        if (value < 0) {
            return fail();
        }
        if (high < 0) {
            high = value;
            continue;
        }
        if (pdfFilterFull(out, 1, limit)) {
            return fail();
        }
        // "4A" gives 4 << 4 | 10 = 74, the letter J.
        out.append(char(high << 4 | value));
        high = -1;
    }
    if (high >= 0) {
        // An odd last digit stands for its high half.
        if (pdfFilterFull(out, 1, limit)) {
            return fail();
        }
        // A lone 7 gives 0x70, as if "70" had been written.
        out.append(char(high << 4));
    }
    steps += i + out.size();
    return out;
}

std::optional<QByteArray> PdfStreamFilters::ascii85(const QByteArray& data, qint64 limit, qint64& steps)
{
    QByteArray out;
    // Five characters give four bytes, and the extra 4 covers a short last group. Data with many
    // z's outgrows this, and the array then grows as it is appended to.
    out.reserve(qsizetype(std::min<qint64>(data.size() / 5 * 4 + 4, limit)));
    // Wider than 32 bits on purpose: five digits reach 85^5 - 1 = 4437053124, past the largest
    // four-byte value, and the range test needs to see that excess.
    quint64 group = 0;
    int count = 0;
    qsizetype i = 0;
    // What was read and written counts, whether the stage ends well or not.
    const auto fail = [&] {
        steps += i + out.size();
        return std::nullopt;
    };
    for (; i < data.size(); ++i) {
        const char c = data[i];
        if (c == '~') {
            break; // "~>" ends the data
        }
        if (pdfFilterIsSpace(c)) {
            continue;
        }
        // One z stands for four zero bytes, but only between groups. Inside a group it falls
        // through to the range test, which refuses it because z lies past u.
        if (c == 'z' && count == 0) {
            if (pdfFilterFull(out, 4, limit)) {
                return fail();
            }
            out.append(4, '\0');
            continue;
        }
        if (c < '!' || c > 'u') {
            return fail();
        }
        // Each character is a base-85 digit counted from '!'. "87cUR" has the digits 23, 22, 66,
        // 52 and 49, which add up to 1214606444 = 0x48656C6C, the bytes "Hell".
        group = group * 85 + quint64(c - '!');
        if (++count == 5) {
            if (group > 0xFFFFFFFFull || pdfFilterFull(out, 4, limit)) {
                return fail();
            }
            const char bytes[4] = {char(group >> 24), char(group >> 16), char(group >> 8), char(group)};
            out.append(bytes, 4);
            group = 0;
            count = 0;
        }
    }
    if (count == 1) {
        return fail(); // one character cannot stand for a byte
    }
    if (count > 1) {
        // A short last group is padded with the highest digit and gives count - 1 bytes.
        for (int k = count; k < 5; ++k) {
            // A final "5l" has the digits 20 and 75; padded with three 84s it makes 1090685999,
            // whose top byte is 65, the letter A. Padding with zeros would make 1090071875 and a
            // top byte of 64, one too low.
            group = group * 85 + 84;
        }
        if (group > 0xFFFFFFFFull || pdfFilterFull(out, count - 1, limit)) {
            return fail();
        }
        const char bytes[4] = {char(group >> 24), char(group >> 16), char(group >> 8), char(group)};
        out.append(bytes, count - 1);
    }
    steps += i + out.size();
    return out;
}

// Reads codes of 9 to 12 bits, highest bit first, and rebuilds the encoder's table on the way:
// while there is room, each code after the first one following a clear adds an entry made of the
// previous string and the first byte of the current one. `steps` grows by the input bytes, the
// codes and the output bytes.
std::optional<QByteArray> PdfStreamFilters::lzw(const QByteArray& data, qint64 limit, bool earlyChange, qint64& steps)
{
    constexpr int kClear = 256;
    constexpr int kEnd = 257;
    constexpr int kTable = 4096;
    // Each entry is an earlier entry plus one byte; lengths and first bytes kept, so a
    // string is written from its end back in one pass, never by recursion.
    std::vector<qint16> prefix(kTable, -1);
    std::vector<uchar> last(kTable, 0);
    std::vector<uchar> first(kTable, 0);
    std::vector<qint32> length(kTable, 0);
    for (int c = 0; c < 256; ++c) {
        last[size_t(c)] = uchar(c);
        first[size_t(c)] = uchar(c);
        length[size_t(c)] = 1;
    }
    // 256 and 257 are the clear and end codes, so made strings start at 258.
    int next = 258;
    int width = 9;
    int previous = -1;
    // At most 11 bits are left over when a byte is added, so no more than 19 are held at once.
    quint32 bits = 0;
    int held = 0;
    QByteArray out;
    const auto* in = reinterpret_cast<const uchar*>(data.constData());
    qsizetype i = 0;
    const auto fail = [&] {
        // The output is not added here, because write() counts its bytes as it goes.
        steps += i;
        return std::nullopt;
    };
    // Appends the string of `code`. The stored length lets the limit be tested before the buffer
    // grows, so a refused string leaves no partial output.
    auto write = [&](int code) {
        const qint32 size = length[size_t(code)];
        if (pdfFilterFull(out, size, limit)) {
            return false;
        }
        const qsizetype at = out.size();
        out.resize(at + size);
        char* to = out.data() + at;
        for (qint32 k = size - 1; k >= 0; --k) {
            to[k] = char(last[size_t(code)]);
            code = prefix[size_t(code)];
        }
        steps += size;
        return true;
    };
    for (;;) {
        while (held < width && i < data.size()) {
            bits = bits << 8 | in[i++];
            held += 8;
        }
        if (held < width) {
            break; // the data ends without its end code, as damaged files do
        }
        // With 16 bits held and a width of 9, shifting by 7 leaves the nine oldest bits; the other
        // 7 stay for the next code.
        const int code = int(bits >> (held - width)) & ((1 << width) - 1);
        held -= width;
        bits &= (1u << held) - 1;
        // Codes are counted themselves, so a run of clear codes, which writes nothing, still costs
        // steps.
        ++steps;
        if (code == kClear) {
            // The table need not be wiped: codes are compared with `next`, so old entries cannot
            // be reached until they are made anew.
            next = 258;
            width = 9;
            previous = -1;
            continue;
        }
        if (code == kEnd) {
            break;
        }
        // The first code has no string before it, so it must be a plain byte and makes no entry.
        if (previous < 0) {
            if (code > 255 || !write(code)) {
                return fail();
            }
            previous = code;
            continue;
        }
        uchar head = 0;
        if (code < next) {
            if (!write(code)) {
                return fail();
            }
            head = first[size_t(code)];
        } else if (code == next && next < kTable) {
            // The entry about to be made: the previous string and its own first byte.
            head = first[size_t(previous)];
            // For "aaa" the codes are 97 and 258. 258 is not made yet, so the previous string "a"
            // is written and then its first byte, giving "aa".
            if (!write(previous) || pdfFilterFull(out, 1, limit)) {
                return fail();
            }
            out.append(char(head));
            ++steps;
        } else {
            return fail();
        }
        // A full table takes no more entries; codes are still read at 12 bits until a clear.
        if (next < kTable) {
            prefix[size_t(next)] = qint16(previous);
            last[size_t(next)] = head;
            first[size_t(next)] = first[size_t(previous)];
            length[size_t(next)] = length[size_t(previous)] + 1;
            ++next;
        }
        previous = code;
        // With early change the width goes from 9 to 10 bits when `next` reaches 511, otherwise at
        // 512. Getting this wrong by one shifts the bits of each later code.
        if (width < 12 && next + (earlyChange ? 1 : 0) >= (1 << width)) {
            ++width;
        }
    }
    steps += i;
    return out;
}

std::optional<QByteArray> PdfStreamFilters::runLength(const QByteArray& data, qint64 limit, qint64& steps)
{
    QByteArray out;
    const auto* in = reinterpret_cast<const uchar*>(data.constData());
    qsizetype i = 0;
    // What was read and written counts, whether the stage ends well or not.
    const auto fail = [&] {
        steps += i + out.size();
        return std::nullopt;
    };
    const qsizetype n = data.size();
    // A length byte below 128 announces that many plus one bytes to copy, one above 128 a byte to
    // repeat 257 - n times: 2 copies three bytes, 254 repeats the next byte three times. 128 ends
    // the data.
    while (i < n) {
        const int run = in[i++];
        if (run == 128) {
            break;
        }
        if (run < 128) {
            // A copy that runs past the end of the data gives the bytes that are there.
            const qsizetype copy = std::min<qsizetype>(run + 1, n - i);
            if (pdfFilterFull(out, copy, limit)) {
                return fail();
            }
            out.append(data.constData() + i, copy);
            i += copy;
        } else {
            if (i >= n) {
                break;
            }
            if (pdfFilterFull(out, 257 - run, limit)) {
                return fail();
            }
            out.append(257 - run, char(in[i++]));
        }
    }
    steps += i + out.size();
    return out;
}

std::optional<QByteArray> PdfStreamFilters::decode(const QByteArray& data, const QByteArray& dict, qint64 limit,
                                                   const Resolve& resolve, qint64* steps)
{
    // Lets the stages count unconditionally when the caller wants no total.
    qint64 uncounted = 0;
    qint64& counted = steps ? *steps : uncounted;
    const std::optional<QByteArray> filterValue = PdfImageExtractor::topLevelVal(dict, QByteArrayLiteral("/Filter"));
    if (!filterValue) {
        if (qint64(data.size()) > limit) {
            return std::nullopt;
        }
        return data;
    }
    const std::optional<QList<QByteArray>> names = pdfFilterElements(pdfFilterDirect(*filterValue, resolve), kMaxFilters);
    if (!names) {
        return std::nullopt;
    }
    // Stays empty when the parameters are missing or unreadable, and the filters then run with
    // their defaults; an unreadable /Filter refuses the stream instead.
    QList<QByteArray> parms;
    if (const std::optional<QByteArray> parmsValue = PdfImageExtractor::topLevelVal(dict, QByteArrayLiteral("/DecodeParms"))) {
        const QByteArray direct = pdfFilterDirect(*parmsValue, resolve);
        // One dictionary stands for the first filter's, as when the filter is a single name.
        if (std::optional<QList<QByteArray>> listed = pdfFilterElements(direct, kMaxFilters)) {
            parms = std::move(*listed);
        }
    }
    QByteArray current = data;
    for (qsizetype k = 0; k < names->size(); ++k) {
        const QByteArray name = pdfFilterDirect(names->at(k), resolve);
        // value() gives an empty text past the end of the list, so the list may be shorter than
        // the filters'. Anything but a dictionary, null included, counts as no parameters.
        QByteArray parm = pdfFilterDirect(parms.value(k), resolve);
        if (!parm.startsWith("<<")) {
            parm.clear();
        }
        std::optional<QByteArray> decoded;
        bool predicts = false;
        if (name == "/ASCIIHexDecode" || name == "/AHx") {
            decoded = asciiHex(current, limit, counted);
        } else if (name == "/ASCII85Decode" || name == "/A85") {
            decoded = ascii85(current, limit, counted);
        } else if (name == "/FlateDecode" || name == "/Fl") {
            decoded = PdfImageExtractor::inflate(current, limit);
            // Refused at the limit: it wrote the limit's worth at most.
            counted += current.size() + (decoded ? decoded->size() : limit);
            predicts = true;
        } else if (name == "/LZWDecode" || name == "/LZW") {
            // A missing /EarlyChange means 1; a 0 turns it off.
            const std::optional<qint64> early = PdfImageExtractor::numberAfter(parm, QByteArrayLiteral("/EarlyChange"));
            decoded = lzw(current, limit, early.value_or(1) != 0, counted);
            predicts = true;
        } else if (name == "/RunLengthDecode" || name == "/RL") {
            decoded = runLength(current, limit, counted);
        } else if (name == "/Crypt") {
            // Only the Identity filter is plain; the rest are the security handler's.
            const std::optional<QByteArray> cipher = PdfImageExtractor::dictVal(parm, QByteArrayLiteral("/Name"));
            // Without a /Name the filter is Identity, and the data passes unchanged. Another name
            // leaves `decoded` empty.
            if (!cipher || *cipher == "/Identity") {
                decoded = current;
            }
        }
        // A filter name that no branch matched ends here too.
        if (!decoded) {
            return std::nullopt;
        }
        // The predictor was applied before compression, so it is undone right after its own filter
        // and before the next one runs.
        if (predicts && !parm.isEmpty()) {
            *decoded = PdfImageExtractor::applyInversePrediction(*decoded, parm, QByteArray());
            counted += decoded->size();
        }
        current = std::move(*decoded);
    }
    return current;
}

} // namespace detail
