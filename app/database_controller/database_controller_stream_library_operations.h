#pragma once

#include "app/database_controller/sql_executor.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class SqliteTransaction;

// The table operations of the stream libraries: one StreamBooks row per remote book,
// its metadata state, its tags and series, its deletion, its reader data, and search.
// Rows travel as maps keyed by column name. A write over several rows is one
// transaction; lists of ids are bound 500 at a time. The series, tag and tag-group rows
// of a library are keyed by the id its books carry in "mount_id".
class DatabaseControllerStreamLibraryOperations {
public:
    // How many ids go into one statement: well below SQLite's limit of bound parameters.
    static constexpr int idChunk = 500;

    // --- Rows ---------------------------------------------------------------------------
    // Inserts the map as it is, ignoring a key that exists; the id SQLite reports.
    static QCoro::Task<std::optional<qint64>> insertStreamBook(QVariantMap row);
    // Updates the StreamBooks row with the given columns.
    static QCoro::Task<void> updateStreamBook(qint64 streamBookId, QVariantMap values);
    // The reading position stays.
    static QCoro::Task<void> updateStreamBookOpenMode(qint64 streamBookId, QString openMode);
    // Each listed row gets its mode and loses its reading position and own style.
    static QCoro::Task<void> updateStreamBookOpenModes(QHash<qint64, QString> openModes);
    // Fails with the database's error when another row holds the key.
    static QCoro::Task<void> updateStreamBookUniqueId(qint64 streamBookId, QString uniqueId);
    // A fresh fetch was asked for: "pending" and unlocked.
    static QCoro::Task<void> markStreamBookMetadataPending(QString uniqueId);
    // Never touches a "ready" row.
    static QCoro::Task<void> markStreamBookMetadataFailed(QString uniqueId);
    // The rows of a scan in one transaction: new files get their row; known ones have
    // their place, size, sighting and time refreshed, their name and type only while not
    // "ready", and "failed" goes back to "pending". Every other column stays.
    static QCoro::Task<void> upsertStreamBookPlaceholders(QList<QVariantMap> rows);

    static QCoro::Task<SqlRows> queryStreamBook(qint64 streamBookId);
    static QCoro::Task<SqlRows> queryStreamBookByUniqueId(QString uniqueId);
    // In chunks of 500 keys, chunk after chunk.
    static QCoro::Task<SqlRows> queryStreamBooksByUniqueIds(QStringList uniqueIds);
    // Every StreamBooks row of one mount.
    static QCoro::Task<QList<QVariantMap>> queryAllStreamBooks(qint64 mountId);
    // The mount's rows whose remote_path begins with the prefix, character for character.
    static QCoro::Task<SqlRows> queryStreamBooksByPathPrefix(qint64 mountId, QString prefix);
    // At most ten read books, newest "lastTime" first.
    static QCoro::Task<SqlRows> queryRecentStreamBooks(qint64 mountId);
    // Every row with its series link ("series_id", "seriesLevel"), newest file first.
    static QCoro::Task<SqlRows> queryFlatStreamBooks(qint64 mountId);
    // StreamBooks rows with "flat_series_id", "flat_series_name" and "flat_series_cover_id"
    // (null outside a series): a tag's books by name without case, an author's by
    // "joinTime" and id.
    static QCoro::Task<SqlRows> queryStreamBooksByTag(qint64 tagId);
    static QCoro::Task<SqlRows> queryStreamBooksByAuthor(qint64 mountId, QString author);

    // --- Fetched metadata and associations ----------------------------------------------
    using ShouldSave = std::function<bool()>;
    // Saves a fetched row: a new book's row as "ready", or onto the stored row its place,
    // size, md5 and time, its name, author and description unless the user locked them
    // (author and description of a "ready" row only when the fetched ones are not empty)
    // and a non-empty file password. The lock is tested by the writing statement itself;
    // with an expected association snapshot that no longer holds (the user edited the
    // book while it was fetched), name, author and description stay as well. The row's
    // id, or none when nothing was written.
    static QCoro::Task<std::optional<qint64>> saveStreamBookMetadata(QVariantMap row, bool onlyIfMetadataMissing = false,
                                                                     bool requireExisting = false,
                                                                     ShouldSave shouldSave = {},
                                                                     std::optional<QVariantMap> expectedAssociations = {});
    // Fetched tags and series of one book. With an expected snapshot, the tags or the
    // series the user changed meanwhile are left as the user made them.
    static QCoro::Task<void> applyStreamBookMetadataAssociations(qint64 mountId, qint64 streamBookId,
                                                                 std::optional<double> seriesIndex,
                                                                 std::optional<QString> seriesName, ShouldSave shouldSave,
                                                                 QStringList tagNames, QString uniqueId,
                                                                 std::optional<QVariantMap> expectedAssociations = {});
    // {"tags": sorted JSON names, "series": sorted JSON "name:subSeriesId"}; empty when
    // the book has no row.
    static QCoro::Task<QVariantMap> streamMetadataAssociationSnapshot(QString uniqueId);
    static QCoro::Task<QVariantMap> streamMetadataAssociationSnapshot(SqlExecutor& txn, qint64 streamBookId);
    // Gives stream books the automatic tags of their stream series.
    static QCoro::Task<void> applyStreamSeriesAutoTagsToBooks(qint64 seriesId, QList<qint64> streamBookIds);
    // The ids that are tags of the library, repeats dropped; stored when that changed them.
    static QCoro::Task<QList<qint64>> cleanStreamSeriesTagIds(qint64 seriesId, qint64 libraryId, QList<qint64> tagIds);
    static QCoro::Task<void> updateStreamSeriesTagSettings(qint64 seriesId, QList<qint64> tagIds, bool autoAddTags,
                                                           bool overrideBookTags);
    static QCoro::Task<void> applyStreamSeriesTagDiffToBooks(qint64 seriesId, QList<qint64> addTagIds,
                                                             QList<qint64> removeTagIds);

    // --- Series, tags and tag groups -----------------------------------------------------
    // With "book_count", by id.
    static QCoro::Task<SqlRows> queryStreamSeries(qint64 libraryId);
    static QCoro::Task<SqlRows> getStreamSeries(qint64 seriesId);
    // The book's series when it is one of the book's own library.
    static QCoro::Task<SqlRows> getStreamSeriesByBookId(qint64 streamBookId);
    // With "seriesLevel" and "sub_series_id", by order then name.
    static QCoro::Task<SqlRows> queryStreamSeriesBooks(qint64 seriesId);
    // Its cover is the first book; a name the library has fails and changes nothing.
    static QCoro::Task<std::optional<qint64>> insertStreamSeries(qint64 libraryId, QString name,
                                                                 QList<qint64> streamBookIds);
    static QCoro::Task<void> setStreamBooksSeries(qint64 seriesId, QList<qint64> streamBookIds,
                                                  std::optional<qint64> subSeriesId = std::nullopt);
    static QCoro::Task<void> removeStreamBookFromSeries(qint64 seriesId, qint64 streamBookId);
    // Only a member of the series becomes its cover.
    static QCoro::Task<void> setStreamSeriesCover(qint64 seriesId, qint64 streamBookId);
    static QCoro::Task<void> updateStreamSeriesSortMethod(qint64 seriesId, QString sortMethod, QString sortAscending);
    static QCoro::Task<void> deleteStreamSeries(qint64 seriesId);

    // Tags and tag groups of a library, by id ascending.
    static QCoro::Task<SqlRows> queryStreamTags(qint64 libraryId);
    static QCoro::Task<SqlRows> queryStreamTagGroups(qint64 libraryId);
    // The book's tags of its own library.
    static QCoro::Task<SqlRows> getStreamTagsByBookId(qint64 streamBookId);
    // The new tag id; a name the library already has raises the store's error.
    static QCoro::Task<qint64> insertStreamTag(qint64 libraryId, QString name);
    static QCoro::Task<bool> updateStreamTag(qint64 tagId, QString color, QString description, qint64 groupId, QString name);
    static QCoro::Task<void> deleteStreamTag(qint64 tagId);
    // Every book to every tag, existing links kept.
    static QCoro::Task<void> addStreamBookTags(QList<qint64> streamBookIds, QList<qint64> tagIds);
    static QCoro::Task<void> deleteStreamBookTag(qint64 streamBookId, qint64 tagId);
    static QCoro::Task<bool> insertStreamTagGroup(qint64 libraryId, QString name);
    static QCoro::Task<bool> updateStreamTagGroup(qint64 groupId, QString name);
    // The group's tags become ungrouped first, in the same transaction.
    static QCoro::Task<void> deleteStreamTagGroup(qint64 groupId);

    // --- Deletions ----------------------------------------------------------------------
    // Each is one transaction with the books' reading logs; the reading lists hear of it
    // after the commit. Deleting by id repairs the covers of the books' series.
    static QCoro::Task<void> deleteStreamBook(qint64 streamBookId);
    static QCoro::Task<void> deleteStreamBooksByIds(QList<qint64> streamBookIds);
    // The mount's books held before the scan and not seen by it. A book of the same scan
    // that is the same file under a new path (same size and time, or the same md5) takes
    // over the reading state, notes, series and tags of the row it replaces first. The
    // removed rows ("stream_book_id", "unique_id"), for their covers and caches.
    static QCoro::Task<SqlRows> deleteStreamBooksNotSeen(qint64 mountId, QSet<QString> seenUniqueIds,
                                                         QSet<QString> previousUniqueIds);
    // The mount's books whose remote_path begins with the prefix ("/a/b/").
    static QCoro::Task<void> deleteStreamBooksByPathPrefix(qint64 mountId, QString prefix);
    static QCoro::Task<void> deleteStreamBooksByMount(qint64 mountId);
    // The library's series, tags and groups with their links; the books stay.
    static QCoro::Task<void> deleteStreamOrganizationByLibrary(qint64 libraryId);
    // Inside the caller's transaction: everything streamed from one stream mount (its
    // folder covers, books with their reading logs, series, tags and groups). The caller
    // tells the reading lists after the commit.
    static QCoro::Task<void> deleteStreamDataOfMount(SqliteTransaction& txn, qint64 streamMountId);
    // Inside the caller's transaction.
    static QCoro::Task<void> updateStreamBookUniqueId(SqlExecutor& on, qint64 streamBookId, QString uniqueId);
    static QCoro::Task<void> updateStreamBookOpenModes(SqlExecutor& on, QHash<qint64, QString> openModes);
    // Each series' cover stays a member of it, else its first member, else 0.
    static QCoro::Task<void> repairStreamSeriesCovers(SqlExecutor& txn, QList<qint64> seriesIds);

    // --- Reader data --------------------------------------------------------------------
    // One bookmark per place of a book: a second replaces the first.
    static QCoro::Task<void> insertStreamBookmark(QString cfi, qint64 streamBookId, QString describe, QString title,
                                                  double percent);
    static QCoro::Task<SqlRows> queryStreamBookmarks(qint64 streamBookId);
    static QCoro::Task<void> deleteStreamBookmark(qint64 streamBookId, QString cfi);
    // The new annotation id; each call adds a row.
    static QCoro::Task<qint64> insertStreamAnnotation(qint64 streamBookId, QString cfi, QString type, QString color,
                                                      QString description, double percent, QString note, QString title);
    // Its place, title, percent and creation time stay.
    static QCoro::Task<void> updateStreamAnnotation(qint64 annotationId, QString type, QString color, QString description,
                                                    QString note);
    static QCoro::Task<void> deleteStreamAnnotation(qint64 annotationId);
    static QCoro::Task<SqlRows> queryStreamAnnotationByCfi(qint64 streamBookId, QString cfi);
    // The notes and highlights of a remote book.
    static QCoro::Task<SqlRows> queryStreamAnnotations(qint64 streamBookId);
    // The stored page sizes of a remote book (one JSON text with a "comic" and a "pdf"
    // entry, merged by the readers), or none.
    static QCoro::Task<std::optional<QString>> loadStreamDimensions(qint64 streamBookId);
    static QCoro::Task<void> saveStreamDimensions(qint64 streamBookId, QString dimensions);
    // Replaces the folder's row. No book key and no extension: searched, no cover.
    static QCoro::Task<void> upsertStreamFolderCover(QString folderUniqueId, qint64 mountId,
                                                     std::optional<QString> bookUniqueId,
                                                     std::optional<QString> coverExt, bool isManual = false,
                                                     bool isStandalone = false);
    static QCoro::Task<SqlRows> queryStreamFolderCoversByMount(qint64 mountId);
    static QCoro::Task<void> deleteStreamFolderCover(QString folderUniqueId);
    static QCoro::Task<void> deleteStreamFolderCoversByMount(qint64 mountId);

    // --- Search -------------------------------------------------------------------------
    // The mount's books whose name or author holds `text` literally (no wildcards).
    static QCoro::Task<SqlRows> searchStreamBooks(qint64 mountId, QString text);
    // The folders above the mount's books ("/a/", "/a/b/"; not the root), first seen
    // first, whose own name holds the lower-cased `text`.
    static QCoro::Task<QStringList> searchStreamFolders(qint64 mountId, QString text);
    // The folders above a remote path, shortest first, each with a leading and a trailing "/".
    static QStringList streamFolderPaths(const QString& remotePath);
};
