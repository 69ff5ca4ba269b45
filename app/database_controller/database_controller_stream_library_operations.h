#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

#include <qcoro/qcorotask.h>

// The part of the stream library's table operations that series editing needs.
class DatabaseControllerStreamLibraryOperations {
public:
    // Gives stream books the automatic tags of their stream series.
    static QCoro::Task<void> applyStreamSeriesAutoTagsToBooks(qint64 seriesId, QList<qint64> streamBookIds);
    // Every StreamBooks row of one mount.
    static QCoro::Task<QList<QVariantMap>> queryAllStreamBooks(qint64 mountId);
    // Updates the StreamBooks row with the given columns.
    static QCoro::Task<void> updateStreamBook(qint64 streamBookId, QVariantMap values);
    // The stored page sizes of a remote book ("dimensions" of StreamDimensionCache), or none.
    static QCoro::Task<std::optional<QString>> loadStreamDimensions(qint64 streamBookId);
    static QCoro::Task<void> saveStreamDimensions(qint64 streamBookId, QString dimensions);
};
