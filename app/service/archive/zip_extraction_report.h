#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

// What an extraction wrote and which entries it left out, so callers can tell a complete
// extraction from one that dropped damaged or refused entries.
struct ZipExtractionReport {
    struct Skipped {
        QString name;
        QString reason;
        // Refused by a bound (size, compression, free space), not damaged: the archive is
        // not what it claims to be.
        bool refused = false;
        bool operator==(const Skipped&) const = default;
    };

    int written = 0;
    qint64 bytesWritten = 0;
    QList<Skipped> skipped;

    bool isComplete() const { return skipped.isEmpty(); }
};

Q_DECLARE_METATYPE(ZipExtractionReport)
