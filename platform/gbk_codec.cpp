/*
 * Converts between GBK bytes and UTF-16 through ICU, a whole string or one two-byte code at a
 * time. Whole-string calls open their own converter, so they share no converter state. Single
 * pairs go through a flat table, filled from ICU on first use and only read afterwards. The strict
 * paths take their converter from one helper that turns unmapped input into an error, while the
 * lenient encoder opens its own and keeps ICU's substituting default.
 */
#include "platform/gbk_codec.h"

#include "platform/tarvo_error.h"

#include <unicode/ucnv.h>

#include <array>
#include <memory>

namespace {

constexpr int kLeads = 0xFE - 0x81 + 1;
constexpr int kTrails = GbkCodec::kPairTrails;

struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

Converter openGbk()
{
    UErrorCode status = U_ZERO_ERROR;
    Converter converter(ucnv_open("GBK", &status));
    if (U_FAILURE(status) || !converter) {
        throw StateError(QStringLiteral("GBK codec unavailable"));
    }
    // Unmapped codes must fail, never become a substitute character.
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    // Only encodeStrict depends on this direction; without it ICU would substitute and the call
    // would succeed with altered text.
    ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    return converter;
}

// A function-local static is initialised once even when threads race for it. If opening the
// converter throws, nothing is stored and the next call tries again.
const std::array<char16_t, kLeads * kTrails>& table()
{
    static const auto built = [] {
        std::array<char16_t, kLeads * kTrails> entries{};
        Converter converter = openGbk();
        for (int lead = 0x81; lead <= 0xFE; ++lead) {
            for (int trail = 0x40; trail <= 0xFE; ++trail) {
                // 0x7F is no GBK trail byte; its slot stays zero, so the index arithmetic needs no
                // special case for the gap.
                if (trail == 0x7F) {
                    continue;
                }
                const char bytes[2] = {static_cast<char>(lead), static_cast<char>(trail)};
                UChar out[4];
                UErrorCode status = U_ZERO_ERROR;
                // A failed pair can leave state in the converter that would spoil the next one.
                ucnv_reset(converter.get());
                const int32_t count = ucnv_toUChars(converter.get(), out, 4, bytes, 2, &status);
                if (U_SUCCESS(status) && count == 1) {
                    entries[static_cast<size_t>((lead - 0x81) * kTrails + (trail - 0x40))] = out[0];
                }
            }
        }
        return entries;
    }();
    return built;
}

} // namespace

const char16_t* GbkCodec::pairTable()
{
    return table().data();
}

std::optional<char16_t> GbkCodec::decodePair(unsigned char lead, unsigned char trail)
{
    if (lead < 0x81 || lead > 0xFE || trail < 0x40 || trail > 0xFE) {
        return std::nullopt;
    }
    // For lead 0xB0 and trail 0xA1 the index is 47 * 191 + 97 = 9074.
    const char16_t value = table()[static_cast<size_t>((lead - 0x81) * kTrails + (trail - 0x40))];
    if (value == 0) {
        return std::nullopt;
    }
    return value;
}

std::optional<QString> GbkCodec::decodeStrict(const QByteArray& bytes)
{
    Converter converter = openGbk();
    UErrorCode status = U_ZERO_ERROR;
    // Each UTF-16 unit comes from at least one byte, so the byte count bounds the length; the
    // extra unit leaves room for ICU's terminator.
    QString text(bytes.size() + 1, Qt::Uninitialized);
    const int32_t length = ucnv_toUChars(converter.get(), reinterpret_cast<UChar*>(text.data()),
                                         static_cast<int32_t>(text.size()), bytes.constData(),
                                         static_cast<int32_t>(bytes.size()), &status);
    // A lead byte cut off at the end fails here too, since ucnv_toUChars treats the input as
    // complete.
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    text.truncate(length);
    return text;
}

std::optional<QByteArray> GbkCodec::encode(const QString& text)
{
    UErrorCode status = U_ZERO_ERROR;
    Converter converter(ucnv_open("GBK", &status));
    if (U_FAILURE(status) || !converter) {
        return std::nullopt;
    }
    QByteArray bytes(text.size() * 2 + 2, Qt::Uninitialized);
    const int32_t length = ucnv_fromUChars(converter.get(), bytes.data(), static_cast<int32_t>(bytes.size()),
                                           reinterpret_cast<const UChar*>(text.utf16()),
                                           static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    bytes.truncate(length);
    return bytes;
}

QByteArray GbkCodec::encodeStrict(const QString& text)
{
    Converter converter = openGbk();
    QByteArray out(text.size() * 2 + 8, Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = ucnv_fromUChars(converter.get(), out.data(), static_cast<int32_t>(out.size()),
                                           reinterpret_cast<const UChar*>(text.utf16()),
                                           static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status)) {
        throw FormatError(QStringLiteral("Text cannot be encoded as GBK"));
    }
    out.truncate(length);
    return out;
}
