#pragma once

#include <QByteArray>

#include <functional>
#include <optional>

namespace detail {

// Decodes a PDF stream through the filters its dictionary names, in order: ASCIIHexDecode,
// ASCII85Decode, FlateDecode, LZWDecode and RunLengthDecode (and their short names), with
// the PNG and TIFF predictors after Flate and LZW. Every stage's output is capped, every
// step counted, nothing recurses: the stream is hostile until decoded. A filter not listed
// here (an image codec, an encryption filter other than Identity) decodes to none.
class PdfStreamFilters {
public:
    // Resolves an indirect value ("12 0 R") to the text it names; the value itself when
    // it cannot.
    using Resolve = std::function<QByteArray(const QByteArray& value)>;

    // The stream's `data` decoded as its dictionary says; none when a filter is unknown or
    // broken, the chain is longer than kMaxFilters, or any stage would pass `limit` bytes.
    // `steps`, when given, grows by the bytes each stage read and wrote.
    static std::optional<QByteArray> decode(const QByteArray& data, const QByteArray& dict, qint64 limit,
                                            const Resolve& resolve = {}, qint64* steps = nullptr);

    // One stage each; `steps` as above.
    static std::optional<QByteArray> asciiHex(const QByteArray& data, qint64 limit, qint64& steps);
    static std::optional<QByteArray> ascii85(const QByteArray& data, qint64 limit, qint64& steps);
    static std::optional<QByteArray> lzw(const QByteArray& data, qint64 limit, bool earlyChange, qint64& steps);
    static std::optional<QByteArray> runLength(const QByteArray& data, qint64 limit, qint64& steps);

    // A hexadecimal digit's value, -1 for any other character.
    static int hexDigit(char c);

    // Longer chains are refused: no writer needs them, and each stage costs a pass.
    static constexpr int kMaxFilters = 8;
};

} // namespace detail
