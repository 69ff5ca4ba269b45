#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

// A local or stream series as the database operations read it. Never written back whole:
// writers change single columns.
struct Serise {
    qint64 seriesId = 0;
    QString seriesName;
    qint64 coverId = 0; // the book whose cover stands for the series
    QString description;
    bool isPrivate = false; // stream series have no such column: public
    QString sortMethod;    // empty: the library's own order
    QString sortAscending; // "true" or "false"
    QList<qint64> seriesTagIds;
    bool autoAddTags = false;
    bool overrideBookTags = false;
    std::optional<qint64> novelStylePresetId;
    std::optional<qint64> comicStylePresetId;
    std::optional<qint64> pdfStylePresetId;

    // `series_tag_ids` may be a list or a JSON array text of numbers; other text is a
    // FormatError.
    static Serise fromMap(const QVariantMap& row);
    // The same series with other tag ids (after the missing ones were cleaned away).
    Serise copyWith(QList<qint64> tagIds) const;
};
