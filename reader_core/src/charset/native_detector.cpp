/*
 * Guesses the charset of some bytes with two detectors and joins their answers in one list.
 * uchardet's single answer comes first, then ICU's matches in the order ICU ranks them. A shared
 * set of lower-case names keeps a charset from being listed twice. A uchardet failure throws
 * StateError, while an ICU failure just adds no candidates.
 */
#include "reader_core/src/charset/native_detector.h"

#include "platform/tarvo_error.h"

#include <unicode/ucsdet.h>
#include <uchardet.h>

#include <QSet>

#include <memory>

namespace {

std::optional<QString> uchardetAnswer(QByteArrayView bytes)
{
    std::unique_ptr<std::remove_pointer_t<uchardet_t>, void (*)(uchardet_t)> detector(uchardet_new(), uchardet_delete);
    if (!detector) {
        throw StateError(QStringLiteral("uchardet_new returned a null detector."));
    }
    const int code = uchardet_handle_data(detector.get(), bytes.isEmpty() ? nullptr : bytes.data(),
                                          static_cast<size_t>(bytes.size()));
    if (code != 0) {
        throw StateError(QStringLiteral("uchardet_handle_data failed with code %1.").arg(code));
    }
    // uchardet settles its answer only once told that the input is complete, so this must precede
    // the name query.
    uchardet_data_end(detector.get());
    const char* name = uchardet_get_charset(detector.get());
    // An empty name is how uchardet says it has no guess; that is no error, and ICU is still
    // asked.
    if (!name || !*name) {
        return std::nullopt;
    }
    return QString::fromUtf8(name);
}

void addIcuCandidates(QByteArrayView bytes, QList<DetectionCandidate>& out, QSet<QString>& seen)
{
    if (bytes.isEmpty()) {
        return;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCharsetDetector, void (*)(UCharsetDetector*)> detector(ucsdet_open(&status), ucsdet_close);
    if (U_FAILURE(status) || !detector) {
        return;
    }
    // ICU takes an int length; anything longer is judged by its first 2 GB.
    const int32_t length = static_cast<int32_t>(std::min<qsizetype>(bytes.size(), INT32_MAX));
    ucsdet_setText(detector.get(), bytes.data(), length, &status);
    int32_t count = 0;
    const UCharsetMatch** matches = ucsdet_detectAll(detector.get(), &count, &status);
    if (U_FAILURE(status) || !matches) {
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        // A fresh status for each match, so that one unreadable name skips only its own entry.
        UErrorCode each = U_ZERO_ERROR;
        const char* name = ucsdet_getName(matches[i], &each);
        if (U_FAILURE(each) || !name || !*name) {
            continue;
        }
        const QString charset = QString::fromUtf8(name);
        // Only case is ignored: "UTF-8" and "utf-8" count as one, but "shift_jis" and "shift-jis"
        // as two.
        if (seen.contains(charset.toLower())) {
            continue;
        }
        seen.insert(charset.toLower());
        const int32_t confidence = ucsdet_getConfidence(matches[i], &each);
        const char* language = ucsdet_getLanguage(matches[i], &each);
        DetectionCandidate candidate;
        // Position in the joined list: ICU's first new match gets 1 after a uchardet answer,
        // otherwise 0.
        candidate.index = static_cast<int>(out.size());
        candidate.charset = charset;
        // ICU rates from 0 to 100, so 73 becomes 0.73.
        candidate.confidence = confidence / 100.0;
        if (language && *language) {
            candidate.language = QString::fromUtf8(language);
        }
        out.append(candidate);
    }
}

} // namespace

QList<DetectionCandidate> NativeDetector::detectAll(QByteArrayView bytes)
{
    QList<DetectionCandidate> out;
    QSet<QString> seen;
    if (std::optional<QString> answer = uchardetAnswer(bytes)) {
        // 0.0.7 reports no confidence; its one answer is the best it has.
        out.append(DetectionCandidate{0, *answer, 1.0, std::nullopt});
        seen.insert(answer->toLower());
    }
    addIcuCandidates(bytes, out, seen);
    return out;
}
