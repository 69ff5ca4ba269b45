#pragma once

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// Whether a comic archive is read as RAR: by its first bytes, and by its extension only when
// the bytes are too short or of no known format. 7z is chosen by its extension by callers.
class ComicArchiveFormat {
public:
    // Gives the bytes from `first` to `last`, both inclusive, as a byte-range request does.
    using RangeReader = std::function<QCoro::Task<QByteArray>(qint64 first, qint64 last)>;

    struct ProbeResult {
        // The whole file, when the reply held all of it; callers then skip a second download.
        std::optional<QByteArray> fullResponse;
        bool isRar = false;
    };

    static bool isRarHeader(const QByteArray& header, const QString& nameOrPath);
    // Failures opening or reading the file reach the caller.
    static QCoro::Task<bool> isRarFile(QString path);
    // A remote file of `length` bytes; fails with a FormatError for an empty file or a
    // reply of the wrong size.
    static QCoro::Task<ProbeResult> probe(QString name, qint64 length, RangeReader readRange);
};
