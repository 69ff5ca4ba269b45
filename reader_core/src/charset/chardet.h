#pragma once

#include "reader_core/src/charset/native_detector.h"

#include <QByteArray>
#include <QList>
#include <QString>

using DetectionResult = DetectionCandidate;

struct DecodingResult {
    int index = 0;
    QString charset;
    double confidence = 0;
    std::optional<QString> language;
    QString text;
};

// Turns the bytes of a text of undeclared encoding into text: the first of at most five
// candidates whose strict decode succeeds. Runs in the calling thread.
class Chardet {
public:
    static constexpr int kMaxCandidates = 5;

    // FormatError "Unable to detect charset." without a candidate; the last decoder
    // failure when none decodes.
    static DecodingResult autoDecode(QByteArrayView bytes);
    static QList<DetectionResult> detectAll(QByteArrayView bytes);
    // The IANA name handed to the decoder for a detector's name.
    static QString charsetConverterName(const QString& charset);
    // Strict decoding by IANA name: FormatError for an unknown name or a byte sequence
    // the charset cannot hold.
    static QString decode(QByteArrayView bytes, const QString& ianaName);
};
