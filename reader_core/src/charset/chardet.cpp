#include "reader_core/src/charset/chardet.h"

#include "platform/tarvo_error.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <memory>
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
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    QString text;
    std::vector<UChar> buffer(65536);
    const char* source = bytes.data();
    const char* sourceEnd = source + bytes.size();
    bool flushed = false;
    while (!flushed) {
        UChar* target = buffer.data();
        status = U_ZERO_ERROR;
        ucnv_toUnicode(converter.get(), &target, buffer.data() + buffer.size(), &source, sourceEnd, nullptr, true,
                       &status);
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

DecodingResult Chardet::autoDecode(QByteArrayView bytes)
{
    const QList<DetectionResult> candidates = detectAll(bytes);
    if (candidates.isEmpty()) {
        throw FormatError(QStringLiteral("Unable to detect charset."));
    }
    std::exception_ptr last;
    for (const DetectionResult& candidate : candidates) {
        try {
            QString text = decode(bytes, charsetConverterName(candidate.charset));
            return DecodingResult{candidate.index, candidate.charset, candidate.confidence, candidate.language,
                                  std::move(text)};
        } catch (const TarvoError&) {
            last = std::current_exception();
        }
    }
    std::rethrow_exception(last);
}
