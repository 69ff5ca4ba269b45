#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

// A local or stream series as the database operations read it.
struct Serise {
    qint64 seriesId = 0;
    QString seriesName;
    QList<qint64> seriesTagIds;
    bool autoAddTags = false;
    bool overrideBookTags = false;
    QString sortMethod;    // empty: the library's own order
    QString sortAscending; // "true" or "false"

    // `series_tag_ids` may be a list or a JSON array text; other text is a FormatError.
    static Serise fromMap(const QVariantMap& row);
};
