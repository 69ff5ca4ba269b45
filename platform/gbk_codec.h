#pragma once

#include <QString>

#include <optional>

// The two-byte table of GBK (code page 936), taken from ICU's converter once and kept
// as a flat table, so decoding a pair is one lookup.
class GbkCodec {
public:
    // The character of a two-byte code, or none when the table does not map it.
    static std::optional<char16_t> decodePair(unsigned char lead, unsigned char trail);
    // Encodes text as GBK; characters the table lacks fail with a FormatError. For tests
    // and fixtures.
    static QByteArray encode(const QString& text);
};
