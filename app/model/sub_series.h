#pragma once

#include <QString>
#include <QVariantMap>

// A sub-series (a volume group) of a local or stream series. Entries the series editor
// has not stored yet carry negative ids.
struct SubSeries {
    qint64 subSeriesId = 0;
    qint64 seriesId = 0;
    QString name;
    QString description;
    qint64 coverId = 0;
    bool isDefault = false;
    int sortOrder = 0;
    QString sortMethod;
    QString sortAscending;

    static SubSeries fromMap(const QVariantMap& row);
};
