/*
 * Expands HUFF-compressed book text through a dictionary of phrases. The constructor checks the
 * HUFF record, fills two code tables from it, then gathers the phrases of the CDIC records into
 * one list. decodeInto turns each bit code into a phrase index, and plainPhrase returns that
 * phrase, calling decodeInto again when the phrase is itself still compressed. Expanded phrases
 * are stored back in the list, so decoding changes the object and one decoder must not run on two
 * threads at once.
 */
#include "reader_core/src/mobi/mobi_huff_decoder.h"

#include "platform/tarvo_error.h"
#include "reader_core/src/mobi/mobi_bytes.h"
#include "reader_core/src/mobi/mobi_compression.h"

namespace {
constexpr int kRecursionLimit = 256;
constexpr quint32 kMaxPhrases = 1048576;

// The 32 bits from bit position `bit`, most significant first; bits past the end are 0.
quint32 peek32(const quint8* data, qint64 size, qint64 bit)
{
    // Five bytes are loaded because 32 bits that start inside a byte reach into a fifth. For bit 3
    // the 40-bit window is shifted right by 5, and the cast drops the 3 bits already used.
    const qint64 byte = bit >> 3;
    quint64 window = 0;
    for (int k = 0; k < 5; ++k) {
        window <<= 8;
        if (byte + k < size)
            window |= data[byte + k];
    }
    return quint32(window >> (8 - (bit & 7)));
}
}

MobiHuffDecoder::MobiHuffDecoder(QList<QByteArray> records) : records_(std::move(records))
{
    if (records_.size() < 2)
        throw FormatError(QStringLiteral("Missing HUFF/CDIC dictionary"));
    const MobiBytes huff(records_.at(0));
    if (huff.length() < 4 || huff.magic() != QLatin1String("HUFF"))
        throw FormatError(QStringLiteral("Invalid HUFF signature"));
    const quint32 tableOffset = huff.uint32(8);
    const quint32 rangesOffset = huff.uint32(12);
    for (int i = 0; i < 256; ++i) {
        const quint32 v = huff.uint32(qint64(tableOffset) + 4 * i);
        Code code;
        code.length = int(v & 0x1F);
        // A zero length would leave decodeInto at the same bit position, so its loop could not
        // move forward.
        if (code.length == 0)
            throw FormatError(QStringLiteral("Invalid HUFF code length"));
        code.terminal = (v & 0x80) != 0;
        code.maximum = v >> 8;
        codeTable_[i] = code;
    }
    codeRanges_[0] = {0, 0};
    for (int n = 1; n <= 32; ++n) {
        const qint64 at = qint64(rangesOffset) + 8 * (n - 1);
        codeRanges_[n] = {huff.uint32(at), huff.uint32(at + 4)};
    }

    std::optional<quint32> total;
    for (qsizetype r = 1; r < records_.size(); ++r) {
        const MobiBytes cdic(records_.at(r));
        if (cdic.length() < 4 || cdic.magic() != QLatin1String("CDIC"))
            throw FormatError(QStringLiteral("Invalid CDIC signature"));
        const quint32 h = cdic.uint32(4);
        const quint32 recordTotal = cdic.uint32(8);
        const quint32 bits = cdic.uint32(12);
        if (h < 16 || recordTotal > kMaxPhrases || bits > 16 || (total && *total != recordTotal))
            throw FormatError(QStringLiteral("Invalid CDIC header"));
        total = recordTotal;
        const qint64 left = qint64(recordTotal) - qint64(phrases_.size());
        // The total covers the whole dictionary, while one record holds at most 2^bits phrases and
        // the last one just the rest. With a total of 2500 and 10 bits the records give 1024, 1024
        // and 452.
        const qint64 count = std::clamp<qint64>(left, 0, qint64(1) << bits);
        if (cdic.length() < qint64(h) + 2 * count)
            throw FormatError(QStringLiteral("Truncated MOBI structure"), std::nullopt, h);
        for (qint64 j = 0; j < count; ++j) {
            // Offsets count from h. The word found there keeps the length in its low 15 bits and a
            // plain-text flag in the top bit: 0x8003 means three bytes that need no decoding.
            const qint64 p = qint64(h) + cdic.uint16(qint64(h) + 2 * j);
            const quint32 word = cdic.uint16(p);
            detail::HuffPhrase phrase;
            phrase.bytes = cdic.slice(p + 2, word & 0x7FFF);
            phrase.decoded = (word & 0x8000) != 0;
            phrases_.push_back(phrase);
        }
    }
    if (!total || qint64(phrases_.size()) != qint64(*total))
        throw FormatError(QStringLiteral("Incomplete CDIC dictionary"));
}

QByteArray MobiHuffDecoder::decode(QByteArrayView bytes)
{
    QByteArray out;
    decodeInto(bytes, 0, out);
    return out;
}

QByteArrayView MobiHuffDecoder::plainPhrase(qint64 index, int depth)
{
    auto& phrase = phrases_[size_t(index)];
    if (phrase.decoded)
        return phrase.bytes;
    if (phrase.decoding)
        throw FormatError(QStringLiteral("Cyclic HUFF dictionary"));
    phrase.decoding = true;
    QByteArray decoded;
    try {
        decodeInto(phrase.bytes, depth + 1, decoded);
    } catch (...) {
        // Clear the mark on failure, or the next use of this phrase would be reported as a cycle.
        phrases_[size_t(index)].decoding = false;
        throw;
    }
    // The vector never grows after construction, so the reference is still good.
    phrase.decodedBytes = std::move(decoded);
    phrase.bytes = phrase.decodedBytes;
    phrase.decoded = true;
    phrase.decoding = false;
    return phrase.bytes;
}

void MobiHuffDecoder::decodeInto(QByteArrayView bytes, int depth, QByteArray& out)
{
    if (depth > kRecursionLimit)
        throw FormatError(QStringLiteral("HUFF dictionary recursion limit"));
    const auto* data = reinterpret_cast<const quint8*>(bytes.data());
    const qint64 size = bytes.size();
    const qint64 totalBits = 8 * size;
    qint64 bit = 0;
    while (bit < totalBits) {
        const quint32 x = peek32(data, size, bit);
        const Code& entry = codeTable_[x >> 24];
        int n = entry.length;
        quint32 maximum = entry.maximum;
        if (!entry.terminal) {
            // A non-terminal entry gives just the shortest length to try; the code grows bit by
            // bit until its value reaches the lower bound for that length.
            while (n <= 32 && (quint64(x) >> (32 - n)) < codeRanges_[n].first)
                ++n;
            if (n > 32)
                throw FormatError(QStringLiteral("Invalid HUFF prefix"));
            maximum = codeRanges_[n].second;
        }
        bit += n;
        // The last code ran past the input, so the leftover bits are padding and give no phrase.
        if (bit > totalBits)
            break;
        // Indexes run downward from the maximum: with maximum 300 and the 8-bit code 0xF0 the
        // phrase is 300 - 240 = 60.
        const qint64 index = qint64(maximum) - qint64(quint64(x) >> (32 - n));
        if (index < 0 || index >= qint64(phrases_.size()))
            throw FormatError(QStringLiteral("HUFF dictionary index out of bounds"));
        const QByteArrayView phrase = plainPhrase(index, depth);
        if (out.size() + phrase.size() > kMobiRecordOutputLimit)
            throw FormatError(QStringLiteral("HUFF output exceeds record limit"));
        out.append(phrase);
    }
}
