#pragma once

#include <QString>

#include <optional>

// GBK (code page 936) on ICU's converter: the Chinese code page of plain-text books and
// of names and passwords many ZIP tools still write. Its two-byte table is taken once and
// kept flat, so decoding a pair is one lookup.
class GbkCodec {
public:
    // The character of a two-byte code, or none when the table does not map it.
    static std::optional<char16_t> decodePair(unsigned char lead, unsigned char trail);
    // The flat two-byte table for decoders that look pairs up in their own loop: the entry
    // at (lead - 0x81) * kPairTrails + (trail - 0x40), zero where nothing is mapped.
    static constexpr int kPairTrails = 0xFE - 0x40 + 1;
    static const char16_t* pairTable();
    // None when the bytes are not valid GBK.
    static std::optional<QString> decodeStrict(const QByteArray& bytes);
    // Characters outside GBK become the codec's substitute byte; none only when the codec
    // itself is unavailable.
    static std::optional<QByteArray> encode(const QString& text);
    // Characters outside GBK fail with a FormatError.
    static QByteArray encodeStrict(const QString& text);
};
