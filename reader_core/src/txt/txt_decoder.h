#pragma once

#include "platform/gbk_codec.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/txt/txt_encoding.h"

#include <QByteArray>

#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// One decoded character and the bytes of the file it came from.
struct TxtScalar {
    char32_t codePoint = 0;
    qint64 startByte = 0;
    qint64 endByte = 0;

    bool operator==(const TxtScalar&) const = default;
};

// The code point of a GB18030 four-byte code by its pointer. Throws FormatError
// "Unassigned GB18030 pointer" outside the assigned ranges.
char32_t decodeGb18030Pointer(qint64 pointer);

// A streaming decoder: fed chunk after chunk, it carries an incomplete character over
// to the next chunk. It never produces a replacement character: malformed input is a
// FormatError carrying the byte offset.
class TxtDecoder {
public:
    TxtDecoder(TxtEncoding encoding, qint64 startOffset) : encoding_(encoding), offset_(startOffset) {}

    TxtEncoding encoding() const { return encoding_; }
    // Offset just after the last byte handed in.
    qint64 offset() const { return offset_; }
    bool isClosed() const { return closed_; }

    // Calls sink(const TxtScalar&) for each character in file order; a sink returning
    // false stops early (the undecoded rest is kept as pending bytes). isLast closes the
    // decoder; bytes left then fail with "Truncated TXT character". Returns false when
    // the sink stopped.
    //
    // A sink may also take runs of common characters without their offsets:
    // sink.runBuffer(&room) gives where to write up to room UTF-16 units (or null for
    // one character at a time), sink.runWritten(units, endByte) says how many went there
    // and the byte after the last. Runs hold no CR, no LF and no supplementary character.
    template <typename Sink>
    bool add(QByteArrayView bytes, bool isLast, Sink&& sink);

private:
    enum class Step { character, needMore };
    // The common characters, decoded in the caller's loop: false for anything else.
    [[gnu::always_inline]] inline bool decodeCommon(const unsigned char* data, qsizetype pos, qsizetype length,
                                                    const char16_t* gbPairs, char32_t* codePoint, int* consumed) const;
    // A run of GBK pairs and ASCII up to a line end in a loop of its own, with no test of
    // the encoding per character: the units written.
    static qsizetype gbRun(const unsigned char* data, qsizetype* pos, qsizetype length, const char16_t* gbPairs,
                           char16_t* out, qsizetype room);
    // The same for UTF-8's one-, two- and three-byte forms decodeCommon takes. Out of
    // line: inlined into add, its locals spilled to the stack and stalled on reloads.
    static qsizetype utf8Run(const unsigned char* data, qsizetype* pos, qsizetype length, char16_t* out,
                             qsizetype room);
    // Eight ASCII bytes at data[*at] widened into out[*units], both moved on, when there
    // are eight, they fit, and none is a line end.
    [[gnu::always_inline]] static inline bool asciiEight(const unsigned char* data, qsizetype* at, qsizetype length,
                                                         char16_t* out, qsizetype* units, qsizetype room);
    // Reads one character at data[pos]; throws on malformed input.
    Step decodeOne(const unsigned char* data, qsizetype pos, qsizetype length, qint64 base, char32_t* codePoint,
                   int* consumed) const;

    TxtEncoding encoding_;
    QByteArray pending_;
    qint64 offset_ = 0;
    bool closed_ = false;
};

template <typename Sink>
bool TxtDecoder::add(QByteArrayView bytes, bool isLast, Sink&& sink)
{
    if (closed_) {
        throw StateError(QStringLiteral("TXT decoder is closed"));
    }
    QByteArray joined;
    QByteArrayView work = bytes;
    if (!pending_.isEmpty()) {
        joined = pending_ + bytes.toByteArray();
        work = joined;
    }
    const qint64 base = offset_ - pending_.size();
    offset_ += bytes.size();
    pending_.clear();
    if (isLast) {
        closed_ = true;
    }

    const auto* data = reinterpret_cast<const unsigned char*>(work.data());
    const qsizetype length = work.size();
    const bool gb = encoding_ == TxtEncoding::gbk || encoding_ == TxtEncoding::gb18030;
    const char16_t* const gbPairs = gb ? GbkCodec::pairTable() : nullptr;
    const bool runs = encoding_ == TxtEncoding::utf8 || gb || encoding_ == TxtEncoding::utf16le
        || encoding_ == TxtEncoding::utf16be;
    qsizetype pos = 0;
    while (pos < length) {
        if constexpr (requires { sink.runBuffer(static_cast<qsizetype*>(nullptr)); }) {
            qsizetype room = 0;
            char16_t* out = runs ? sink.runBuffer(&room) : nullptr;
            if (out != nullptr) {
                qsizetype units = 0;
                char32_t codePoint = 0;
                int consumed = 0;
                if (encoding_ == TxtEncoding::utf16le || encoding_ == TxtEncoding::utf16be) {
                    // The text is UTF-16 already: units are copied until a surrogate or a line end.
                    const bool little = encoding_ == TxtEncoding::utf16le;
#ifdef __SSE2__
                    // Eight units at a time while none is a surrogate, CR or LF.
                    if (little) {
                        const __m128i surrogateBits = _mm_set1_epi16(short(0xF800));
                        const __m128i surrogate = _mm_set1_epi16(short(0xD800));
                        const __m128i cr = _mm_set1_epi16(u'\r');
                        const __m128i lf = _mm_set1_epi16(u'\n');
                        while (units + 8 <= room && pos + 16 <= length) {
                            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos));
                            const __m128i stop = _mm_or_si128(
                                _mm_cmpeq_epi16(_mm_and_si128(v, surrogateBits), surrogate),
                                _mm_or_si128(_mm_cmpeq_epi16(v, cr), _mm_cmpeq_epi16(v, lf)));
                            if (_mm_movemask_epi8(stop) != 0) {
                                break;
                            }
                            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + units), v);
                            units += 8;
                            pos += 16;
                        }
                    }
#endif
                    while (units < room && pos + 1 < length) {
                        const char16_t unit = little ? char16_t(data[pos] | (data[pos + 1] << 8))
                                                     : char16_t((data[pos] << 8) | data[pos + 1]);
                        if ((unit >= 0xD800 && unit <= 0xDFFF) || unit == u'\r' || unit == u'\n') {
                            break;
                        }
                        out[units++] = unit;
                        pos += 2;
                    }
                } else if (gb) {
                    units = gbRun(data, &pos, length, gbPairs, out, room);
                } else if (encoding_ == TxtEncoding::utf8) {
                    units = utf8Run(data, &pos, length, out, room);
                }
                while (units < room && pos < length && decodeCommon(data, pos, length, gbPairs, &codePoint, &consumed)
                       && codePoint != U'\r' && codePoint != U'\n') {
                    out[units++] = static_cast<char16_t>(codePoint);
                    pos += consumed;
                }
                if (units != 0) {
                    sink.runWritten(units, base + pos);
                    if (pos == length) {
                        break;
                    }
                }
            }
        }
        // Everything the common forms miss (and every error, with its exact message)
        // goes through decodeOne.
        char32_t codePoint = 0;
        int consumed = 0;
        if (!decodeCommon(data, pos, length, gbPairs, &codePoint, &consumed)
            && decodeOne(data, pos, length, base, &codePoint, &consumed) == Step::needMore) {
            break;
        }
        const TxtScalar scalar{codePoint, base + pos, base + pos + consumed};
        pos += consumed;
        if (!sink(scalar)) {
            pending_ = QByteArray(reinterpret_cast<const char*>(data + pos), length - pos);
            return false;
        }
    }
    if (pos < length) {
        if (isLast) {
            throw FormatError(QStringLiteral("Truncated TXT character"), std::nullopt, base + pos);
        }
        pending_ = QByteArray(reinterpret_cast<const char*>(data + pos), length - pos);
    }
    return true;
}

inline bool TxtDecoder::decodeCommon(const unsigned char* data, qsizetype pos, qsizetype length,
                                     const char16_t* gbPairs, char32_t* codePoint, int* consumed) const
{
    const unsigned char first = data[pos];
    if (encoding_ == TxtEncoding::utf8) {
        if (first < 0x80) {
            *codePoint = first;
            *consumed = 1;
            return true;
        }
        if (first >= 0xC2 && first <= 0xDF && pos + 1 < length && (data[pos + 1] & 0xC0) == 0x80) {
            *codePoint = (char32_t(first & 0x1F) << 6) | (data[pos + 1] & 0x3F);
            *consumed = 2;
            return true;
        }
        // Leads E1..EF but ED: never overlong, never a surrogate.
        if (first >= 0xE1 && first <= 0xEF && first != 0xED && pos + 2 < length && (data[pos + 1] & 0xC0) == 0x80
            && (data[pos + 2] & 0xC0) == 0x80) {
            *codePoint = (char32_t(first & 0x0F) << 12) | (char32_t(data[pos + 1] & 0x3F) << 6) | (data[pos + 2] & 0x3F);
            *consumed = 3;
            return true;
        }
        return false;
    }
    if (encoding_ == TxtEncoding::utf16le || encoding_ == TxtEncoding::utf16be) {
        // Every unit but a surrogate is its character.
        if (pos + 1 >= length) {
            return false;
        }
        const char16_t unit = encoding_ == TxtEncoding::utf16le ? char16_t(first | (data[pos + 1] << 8))
                                                                 : char16_t((first << 8) | data[pos + 1]);
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            return false;
        }
        *codePoint = unit;
        *consumed = 2;
        return true;
    }
    if (gbPairs != nullptr) {
        if (first < 0x80) {
            *codePoint = first;
            *consumed = 1;
            return true;
        }
        if (first >= 0x81 && first <= 0xFE && pos + 1 < length && data[pos + 1] >= 0x40 && data[pos + 1] != 0xFF) {
            const char16_t mapped = gbPairs[(first - 0x81) * GbkCodec::kPairTrails + (data[pos + 1] - 0x40)];
            if (mapped != 0) {
                *codePoint = mapped;
                *consumed = 2;
                return true;
            }
        }
    }
    return false;
}

inline qsizetype TxtDecoder::gbRun(const unsigned char* data, qsizetype* pos, qsizetype length,
                                   const char16_t* gbPairs, char16_t* out, qsizetype room)
{
    qsizetype at = *pos;
    qsizetype units = 0;
    while (units < room && at < length) {
        const unsigned char first = data[at];
        if (first < 0x80) {
            // Only at ASCII: the test would slow a run of Han down.
            if (asciiEight(data, &at, length, out, &units, room)) {
                continue;
            }
            if (first == '\r' || first == '\n') {
                break;
            }
            out[units++] = first;
            ++at;
            continue;
        }
        if (first < 0x81 || first > 0xFE || at + 1 >= length || data[at + 1] < 0x40 || data[at + 1] == 0xFF) {
            break;
        }
        const char16_t mapped = gbPairs[(first - 0x81) * GbkCodec::kPairTrails + (data[at + 1] - 0x40)];
        if (mapped == 0) {
            break;
        }
        out[units++] = mapped;
        at += 2;
    }
    *pos = at;
    return units;
}

inline bool TxtDecoder::asciiEight(const unsigned char* data, qsizetype* at, qsizetype length, char16_t* out,
                                   qsizetype* units, qsizetype room)
{
#ifdef __SSE2__
    if (*at + 8 > length || *units + 8 > room) {
        return false;
    }
    const __m128i eight = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(data + *at));
    const __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(eight, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(eight, _mm_set1_epi8('\r')));
    if ((_mm_movemask_epi8(_mm_or_si128(eight, ends)) & 0xFF) != 0) {
        return false;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + *units), _mm_unpacklo_epi8(eight, _mm_setzero_si128()));
    *at += 8;
    *units += 8;
    return true;
#else
    Q_UNUSED(data);
    Q_UNUSED(at);
    Q_UNUSED(length);
    Q_UNUSED(out);
    Q_UNUSED(units);
    Q_UNUSED(room);
    return false;
#endif
}
