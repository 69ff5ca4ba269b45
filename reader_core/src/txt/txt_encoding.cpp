#include "reader_core/src/txt/txt_encoding.h"

#include "platform/tarvo_error.h"
#include "reader_core/src/charset/chardet.h"
#include "reader_core/src/txt/txt_decoder.h"

#include <QStringList>

#include <optional>

QString txtEncodingName(TxtEncoding encoding)
{
    switch (encoding) {
    case TxtEncoding::utf8: return QStringLiteral("utf8");
    case TxtEncoding::utf16le: return QStringLiteral("utf16le");
    case TxtEncoding::utf16be: return QStringLiteral("utf16be");
    case TxtEncoding::gbk: return QStringLiteral("gbk");
    case TxtEncoding::gb18030: return QStringLiteral("gb18030");
    case TxtEncoding::windows1252: return QStringLiteral("windows1252");
    }
    return {};
}

QString txtEncodingToString(TxtEncoding encoding)
{
    return QStringLiteral("TxtEncoding.") + txtEncodingName(encoding);
}

int txtEncodingIndex(TxtEncoding encoding)
{
    return static_cast<int>(encoding);
}

TxtEncoding txtEncodingFromIndex(int index)
{
    if (index < 0 || index > 5) {
        throw RangeError(QStringLiteral("Invalid TxtEncoding index: %1").arg(index));
    }
    return static_cast<TxtEncoding>(index);
}

namespace {

// Decodes the whole sample; a FormatError means the bytes are not in that encoding.
void trialDecode(TxtEncoding encoding, QByteArrayView sample, bool isLast)
{
    TxtDecoder decoder(encoding, 0);
    decoder.add(sample, isLast, [](const TxtScalar&) { return true; });
}

} // namespace

TxtEncodingInfo TxtEncodingInfo::detect(QByteArrayView sample, bool isLast)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(sample.data());
    const qsizetype length = sample.size();
    if (length >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        return {TxtEncoding::utf8, 3};
    }
    if (length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        return {TxtEncoding::utf16le, 2};
    }
    if (length >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
        return {TxtEncoding::utf16be, 2};
    }
    qsizetype evenZeros = 0;
    qsizetype oddZeros = 0;
    for (qsizetype i = 0; i < length; ++i) {
        if (bytes[i] == 0) {
            ++((i % 2 == 0) ? evenZeros : oddZeros);
        }
    }
    if (length >= 8) {
        const qsizetype threshold = length / 5;
        if (oddZeros > threshold && static_cast<double>(evenZeros) < static_cast<double>(oddZeros) / 4.0) {
            return {TxtEncoding::utf16le, 0};
        }
        if (evenZeros > threshold && static_cast<double>(oddZeros) < static_cast<double>(evenZeros) / 4.0) {
            return {TxtEncoding::utf16be, 0};
        }
    }
    try {
        trialDecode(TxtEncoding::utf8, sample, isLast);
        return {TxtEncoding::utf8, 0};
    } catch (const FormatError&) {
    }
    // UTF-16 without a mark whose text is mostly CJK has too few zero bytes for the rule
    // above. GBK text has none at all, and in UTF-16 most of them (line ends, spaces,
    // digits) sit on the low byte's side; CJK characters like U+4E00 add a few on the other.
    const std::optional<TxtEncoding> zeroSide = oddZeros > evenZeros    ? TxtEncoding::utf16le
                                                : evenZeros > oddZeros ? TxtEncoding::utf16be
                                                                       : std::optional<TxtEncoding>();
    if (zeroSide) {
        try {
            trialDecode(*zeroSide, sample, isLast);
            return {*zeroSide, 0};
        } catch (const FormatError&) {
        }
    }
    try {
        trialDecode(TxtEncoding::gb18030, sample, isLast);
        return {TxtEncoding::gb18030, 0};
    } catch (const FormatError&) {
    }
    // Not GB18030: a single-byte Western text (Latin-1, Windows-1252) by the detector.
    static const QStringList western = {QStringLiteral("windows-1252"), QStringLiteral("iso-8859-1"),
                                        QStringLiteral("iso-8859-15"), QStringLiteral("ascii")};
    for (const DetectionResult& candidate : Chardet::detectAll(sample)) {
        if (western.contains(candidate.charset.toLower())) {
            return {TxtEncoding::windows1252, 0};
        }
    }
    throw FormatError(QStringLiteral("The text encoding was not recognised"));
}

bool TxtEncodingInfo::holdsText(QByteArrayView sample, bool isLast) const
{
    const auto isControl = [](char32_t c) {
        if (c < 0x20) {
            // Tab, line feed, vertical tab, form feed, carriage return, DOS's end-of-file
            // mark and escape turn up in real texts.
            return c != 0x09 && c != 0x0A && c != 0x0B && c != 0x0C && c != 0x0D && c != 0x1A && c != 0x1B;
        }
        return c == 0x7F || (c >= 0x80 && c <= 0x9F);
    };
    qint64 characters = 0;
    qint64 controls = 0;
    TxtDecoder decoder(encoding, bom);
    try {
        decoder.add(sample.sliced(std::min<qsizetype>(bom, sample.size())), isLast, [&](const TxtScalar& scalar) {
            ++characters;
            controls += isControl(scalar.codePoint) ? 1 : 0;
            return true;
        });
    } catch (const FormatError&) {
        // Judged on what decoded before the fault.
    }
    return controls * 20 <= characters;
}
