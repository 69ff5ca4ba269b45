/*
 * Decodes text of unknown encoding by trying charsets strictly and keeping the first that fits.
 * autoDecode tries UTF-8, then UTF-16 if the zero bytes point to it, then the detector's
 * candidates in their order. Each guess goes through decode, whose FormatError rejects the guess
 * and moves the search on.
 */
#include "reader_core/src/charset/chardet.h"

#include "platform/tarvo_error.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

QList<DetectionResult> Chardet::detectAll(QByteArrayView bytes)
{
    QList<DetectionResult> all = NativeDetector::detectAll(bytes);
    if (all.size() > kMaxCandidates) {
        all.resize(kMaxCandidates);
    }
    return all;
}

QString Chardet::charsetConverterName(const QString& charset)
{
    // Lookup ignores case, so "SHIFT-JIS" gives "Shift_JIS"; a name outside the table is returned
    // unchanged for ICU to resolve.
    const QString lower = charset.toLower();
    static const QList<std::pair<const char*, const char*>> names = {
        {"ascii", "US-ASCII"},       {"shift_jis", "Shift_JIS"}, {"shift-jis", "Shift_JIS"},
        {"utf-8", "UTF-8"},          {"utf-16", "UTF-16"},       {"utf-16be", "UTF-16BE"},
        {"utf-16le", "UTF-16LE"},    {"utf-32", "UTF-32"},       {"utf-32be", "UTF-32BE"},
        {"utf-32le", "UTF-32LE"},
    };
    for (const auto& [from, to] : names) {
        if (lower == QLatin1String(from)) {
            return QString::fromLatin1(to);
        }
    }
    return charset;
}

QString Chardet::decode(QByteArrayView bytes, const QString& ianaName)
{
    UErrorCode status = U_ZERO_ERROR;
    const QByteArray name = ianaName.toLatin1();
    // ICU resolves IANA names and their aliases.
    std::unique_ptr<UConverter, void (*)(UConverter*)> converter(ucnv_open(name.constData(), &status), ucnv_close);
    if (U_FAILURE(status) || !converter) {
        throw FormatError(QStringLiteral("Unknown charset: %1").arg(ianaName));
    }
    // By default ICU replaces malformed bytes with U+FFFD and reports success. Stopping instead
    // makes them an error, without which the first candidate tried would nearly always win.
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    QString text;
    std::vector<UChar> buffer(65536);
    const char* source = bytes.data();
    const char* sourceEnd = source + bytes.size();
    bool flushed = false;
    while (!flushed) {
        UChar* target = buffer.data();
        // ICU functions return at once when handed a failed status, so the overflow of the
        // previous round has to be reset.
        status = U_ZERO_ERROR;
        // The call advances source, so the next round resumes where this one stopped. The flush
        // argument is true because all the input is present; a sequence cut off at the end is then
        // an error.
        ucnv_toUnicode(converter.get(), &target, buffer.data() + buffer.size(), &source, sourceEnd, nullptr, true,
                       &status);
        // Appended before the status is checked, because an overflow still leaves a full buffer of
        // good text.
        text.append(reinterpret_cast<const QChar*>(buffer.data()), target - buffer.data());
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            continue;
        }
        if (U_FAILURE(status)) {
            throw FormatError(QStringLiteral("The text is not valid %1").arg(ianaName));
        }
        flushed = true;
    }
    return text;
}

namespace {

// UTF-16 without a mark: most characters of Western text have a zero high byte, so
// zeros gather on one side of the byte pairs. Looks at the first 64 KiB.
std::optional<QString> utf16ByZeros(QByteArrayView bytes)
{
    // Clearing the lowest bit keeps whole pairs: 9 bytes are examined as 8.
    const qsizetype length = std::min<qsizetype>(bytes.size(), 65536) & ~qsizetype(1);
    if (length < 8) {
        return std::nullopt;
    }
    qsizetype even = 0;
    qsizetype odd = 0;
    for (qsizetype i = 0; i < length; ++i) {
        if (bytes[i] == 0) {
            ++((i % 2 == 0) ? even : odd);
        }
    }
    const qsizetype pairs = length / 2;
    // Zeros must fill over a fifth of the pairs on one side and outnumber the other side more than
    // four to one. Ten Latin letters in little-endian order give 10 pairs, odd 10 and even 0: 50 >
    // 10 and 0 < 10, so UTF-16LE.
    if (odd * 5 > pairs && even * 4 < odd) {
        return QStringLiteral("UTF-16LE");
    }
    if (even * 5 > pairs && odd * 4 < even) {
        return QStringLiteral("UTF-16BE");
    }
    return std::nullopt;
}

std::optional<QString> strictly(QByteArrayView bytes, const QString& charset)
{
    try {
        return Chardet::decode(bytes, charset);
    } catch (const FormatError&) {
        return std::nullopt;
    }
}

} // namespace

DecodingResult Chardet::autoDecode(QByteArrayView bytes)
{
    // The detector takes valid UTF-8 with a few accents for a legacy code page: a strict
    // UTF-8 trial goes first, then the UTF-16 zero-byte pattern, then the detector.
    const QString utf8 = QStringLiteral("UTF-8");
    // Empty input ends here as empty UTF-8 text, since an optional holding an empty string still
    // counts as a success.
    if (std::optional<QString> text = strictly(bytes, utf8)) {
        // A leading byte order mark decodes to U+FEFF and is not part of the text.
        if (text->startsWith(QChar(0xFEFF))) {
            text->remove(0, 1);
        }
        return DecodingResult{0, utf8, 1.0, std::nullopt, std::move(*text)};
    }
    if (const std::optional<QString> utf16 = utf16ByZeros(bytes)) {
        if (std::optional<QString> text = strictly(bytes, *utf16)) {
            return DecodingResult{0, *utf16, 1.0, std::nullopt, std::move(*text)};
        }
    }
    const QList<DetectionResult> candidates = detectAll(bytes);
    if (candidates.isEmpty()) {
        throw FormatError(QStringLiteral("Unable to detect charset."));
    }
    std::exception_ptr last;
    for (const DetectionResult& candidate : candidates) {
        try {
            QString text = decode(bytes, charsetConverterName(candidate.charset));
            // Reports the detector's own charset name, not the converter name used for decoding.
            return DecodingResult{candidate.index, candidate.charset, candidate.confidence, candidate.language,
                                  std::move(text)};
        } catch (const TarvoError&) {
            last = std::current_exception();
        }
    }
    // An empty list has thrown above, so at least one decode has failed by now and last is set.
    std::rethrow_exception(last);
}
