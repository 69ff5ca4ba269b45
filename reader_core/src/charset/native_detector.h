#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

struct DetectionCandidate {
    int index = 0;
    QString charset; // never empty; as the detector names it
    double confidence = 0;
    std::optional<QString> language;
};

// Candidate character sets of undeclared text. Debian's uchardet (0.0.7) gives a single
// answer, so its answer comes first and ICU's detector adds the rest of the list, in
// ICU's order, without names already listed. Each call makes and frees its own detectors.
class NativeDetector {
public:
    static QList<DetectionCandidate> detectAll(QByteArrayView bytes);
};
