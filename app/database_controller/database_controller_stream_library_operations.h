#pragma once

#include <QList>

#include <qcoro/qcorotask.h>

// The part of the stream library's table operations that series editing needs.
class DatabaseControllerStreamLibraryOperations {
public:
    // Gives stream books the automatic tags of their stream series.
    static QCoro::Task<void> applyStreamSeriesAutoTagsToBooks(qint64 seriesId, QList<qint64> streamBookIds);
};
