#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The series and tags chosen in the import sheet before files are picked.
struct BookImportOptions {
    std::optional<qint64> seriesId;
    std::optional<qint64> subSeriesId;
    std::optional<QString> seriesName;
    bool isNewSeries = false;
    QList<qint64> tagIds;
    QStringList tagNames;
};
