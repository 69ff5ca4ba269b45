#pragma once

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// Which reader a comic archive goes to: by its first bytes, and by its extension only when
// the bytes are too short or of no known format.
class ComicArchiveFormat {
public:
    enum class Kind { zip, rar, sevenZip };

    // The bytes a kind decision reads: enough for the tar magic at offset 257.
    static constexpr qint64 headerLength = 512;
    // Gives the bytes from `first` to `last`, both inclusive, as a byte-range request does.
    using RangeReader = std::function<QCoro::Task<QByteArray>(qint64 first, qint64 last)>;

    struct ProbeResult {
        // The whole file, when the reply held all of it; callers then skip a second download.
        std::optional<QByteArray> fullResponse;
        bool isRar = false;
    };

    static bool isRarHeader(const QByteArray& header, const QString& nameOrPath);
    // RAR, 7z and ZIP signatures first, then ".rar"/".cbr" and ".7z"/".cb7"; everything else
    // is ZIP, whose reader then reports what it finds. Tar (by its magic, or ".tar"/".cbt")
    // fails with an UnsupportedError: no reader of ours takes it.
    static Kind kindOfHeader(const QByteArray& header, const QString& nameOrPath);
    // Failures opening or reading the file reach the caller.
    static QCoro::Task<Kind> kindOfFile(QString path);
    // Failures opening or reading the file reach the caller.
    static QCoro::Task<bool> isRarFile(QString path);
    // A remote file of `length` bytes; fails with a FormatError for an empty file or a
    // reply of the wrong size.
    static QCoro::Task<ProbeResult> probe(QString name, qint64 length, RangeReader readRange);
};
