#pragma once

#include <QJsonObject>
#include <QMap>
#include <QSizeF>
#include <QString>

#include <optional>

// The stored page sizes of a remote PDF: the "pdf" entry of a StreamDimensionCache row,
// beside the comic reader's "comic" entry, which is kept as it is.
class PdfStreamDimensions {
public:
    static constexpr int version = 2;

    // The sizes of a record that matches the document, or none. Bad entries are skipped;
    // a record of another version, page count or file size counts as none.
    static std::optional<QMap<int, QSizeF>> read(const QString& text, int pageCount, qint64 fileSize);
    // The row's new text with the "pdf" entry replaced; none when no size is usable.
    static std::optional<QString> merge(const std::optional<QString>& existing, const QMap<int, QSizeF>& sizes, int pageCount,
                                        qint64 fileSize, const std::optional<QString>& md5);
    // The older flat form {"0": [w, h], ...} of the comic reader.
    static bool isFlatDimensionMap(const QJsonObject& object);
};
