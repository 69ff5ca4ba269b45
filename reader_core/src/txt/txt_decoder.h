#pragma once

#include "platform/gbk_codec.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/txt/txt_encoding.h"

#include <QByteArray>

#include <cstdint>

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
    template <typename Sink>
    bool add(QByteArrayView bytes, bool isLast, Sink&& sink);

private:
    enum class Step { character, needMore };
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
    const bool utf8 = encoding_ == TxtEncoding::utf8;
    const bool gb = encoding_ == TxtEncoding::gbk || encoding_ == TxtEncoding::gb18030;
    const char16_t* const gbPairs = gb ? GbkCodec::pairTable() : nullptr;
    qsizetype pos = 0;
    while (pos < length) {
        // The common characters are decoded here, in the loop; everything else (and every
        // error, with its exact message) goes through decodeOne.
        const unsigned char first = data[pos];
        char32_t codePoint = 0;
        int consumed = 0;
        if (first < 0x80 && (utf8 || gb)) {
            codePoint = first;
            consumed = 1;
        } else if (utf8 && first >= 0xC2 && first <= 0xDF && pos + 1 < length && (data[pos + 1] & 0xC0) == 0x80) {
            codePoint = (char32_t(first & 0x1F) << 6) | (data[pos + 1] & 0x3F);
            consumed = 2;
        } else if (utf8 && first >= 0xE1 && first <= 0xEF && first != 0xED && pos + 2 < length && (data[pos + 1] & 0xC0) == 0x80
                   && (data[pos + 2] & 0xC0) == 0x80) {
            // Leads E1..EF but ED: never overlong, never a surrogate.
            codePoint = (char32_t(first & 0x0F) << 12) | (char32_t(data[pos + 1] & 0x3F) << 6) | (data[pos + 2] & 0x3F);
            consumed = 3;
        } else if (gb && first >= 0x81 && first <= 0xFE && pos + 1 < length && data[pos + 1] >= 0x40
                   && data[pos + 1] != 0xFF
                   && gbPairs[(first - 0x81) * GbkCodec::kPairTrails + (data[pos + 1] - 0x40)] != 0) {
            codePoint = gbPairs[(first - 0x81) * GbkCodec::kPairTrails + (data[pos + 1] - 0x40)];
            consumed = 2;
        } else if (decodeOne(data, pos, length, base, &codePoint, &consumed) == Step::needMore) {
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
