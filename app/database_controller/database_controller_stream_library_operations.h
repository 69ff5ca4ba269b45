#pragma once

#include "app/database_controller/sql_executor.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

#include <qcoro/qcorotask.h>

// The part of the stream library's table operations that series editing and the tag
// views need. A flat library's tags, groups and their book links are keyed by library id.
class DatabaseControllerStreamLibraryOperations {
public:
    // Gives stream books the automatic tags of their stream series.
    static QCoro::Task<void> applyStreamSeriesAutoTagsToBooks(qint64 seriesId, QList<qint64> streamBookIds);
    // Every StreamBooks row of one mount.
    static QCoro::Task<QList<QVariantMap>> queryAllStreamBooks(qint64 mountId);
    // Updates the StreamBooks row with the given columns.
    static QCoro::Task<void> updateStreamBook(qint64 streamBookId, QVariantMap values);
    // The notes and highlights of a remote book.
    static QCoro::Task<SqlRows> queryStreamAnnotations(qint64 streamBookId);
    // The stored page sizes of a remote book ("dimensions" of StreamDimensionCache), or none.
    static QCoro::Task<std::optional<QString>> loadStreamDimensions(qint64 streamBookId);
    static QCoro::Task<void> saveStreamDimensions(qint64 streamBookId, QString dimensions);

    // Tags and tag groups of a flat library, by id ascending.
    static QCoro::Task<SqlRows> queryStreamTags(qint64 libraryId);
    static QCoro::Task<SqlRows> queryStreamTagGroups(qint64 libraryId);
    // StreamBooks rows with "flat_series_id", "flat_series_name" and "flat_series_cover_id"
    // (null outside a series): a tag's books by name without case, an author's by
    // "joinTime" and id.
    static QCoro::Task<SqlRows> queryStreamBooksByTag(qint64 tagId);
    static QCoro::Task<SqlRows> queryStreamBooksByAuthor(qint64 mountId, QString author);
    // The mount's books whose name or author holds `text` literally (no wildcards).
    static QCoro::Task<SqlRows> searchStreamBooks(qint64 mountId, QString text);
    // The folders above the mount's books ("/a/", "/a/b/"; not the root), first seen
    // first, whose last segment holds the lower-cased `text`.
    static QCoro::Task<QStringList> searchStreamFolders(qint64 mountId, QString text);
    // Deletes the mount's books below `folder` ("/a/b/"); their links go with them.
    static QCoro::Task<void> deleteStreamBooksInFolder(qint64 mountId, QString folder);
    // The new tag id; a name the library already has raises the store's error.
    static QCoro::Task<qint64> insertStreamTag(qint64 libraryId, QString name);
    static QCoro::Task<bool> updateStreamTag(qint64 tagId, QString color, QString description, qint64 groupId, QString name);
    static QCoro::Task<void> deleteStreamTag(qint64 tagId);
    static QCoro::Task<bool> insertStreamTagGroup(qint64 libraryId, QString name);
    static QCoro::Task<bool> updateStreamTagGroup(qint64 groupId, QString name);
    // The group's tags become ungrouped first, in the same transaction.
    static QCoro::Task<void> deleteStreamTagGroup(qint64 groupId);
};
