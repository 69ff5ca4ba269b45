/*
 * Converts between GBK bytes and QString through ICU. Both directions open a converter of their
 * own, size the buffer for the worst case, convert in one call and cut the result to the length
 * ICU reports.
 */
#include "app/service/archive/gbk_codec.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <memory>

namespace {

struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

Converter openGbk()
{
    UErrorCode status = U_ZERO_ERROR;
    Converter converter(ucnv_open("GBK", &status));
    if (U_FAILURE(status)) {
        return nullptr;
    }
    return converter;
}

} // namespace

std::optional<QString> GbkCodec::decodeStrict(const QByteArray& bytes)
{
    Converter converter = openGbk();
    if (!converter) {
        return std::nullopt;
    }
    UErrorCode status = U_ZERO_ERROR;
    // ICU would otherwise put a replacement character in place of bad bytes and report success;
    // stopping turns them into a failure status.
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    // A GBK character takes one or two bytes and becomes one UTF-16 unit, so the byte count is
    // enough, with one more for the terminator.
    QString text(bytes.size() + 1, Qt::Uninitialized);
    const int32_t length = ucnv_toUChars(converter.get(), reinterpret_cast<UChar*>(text.data()),
                                         static_cast<int32_t>(text.size()), bytes.constData(),
                                         static_cast<int32_t>(bytes.size()), &status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    text.truncate(length);
    return text;
}

std::optional<QByteArray> GbkCodec::encode(const QString& text)
{
    Converter converter = openGbk();
    if (!converter) {
        return std::nullopt;
    }
    UErrorCode status = U_ZERO_ERROR;
    // At most two bytes per UTF-16 unit, plus room for the terminator.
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
