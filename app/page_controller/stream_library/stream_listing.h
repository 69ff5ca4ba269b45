#pragma once

#include "app/service/cloud/cloud_file_info.h"
#include "app/service/stream_folder_sort_settings.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

struct CloudMount;
class StreamBookController;

// What the stream library shows: the entries of the current folder (a book server's
// series at its library path, a flat library's books outside series), in the folder's
// sort, with the listing's loading state and its failure. It is the one model the stream
// grids read, and it says what changed so that none of them has to guess:
// `entriesReset` when the entries themselves (or the folder, the loading state or the
// error) changed and a grid lays itself out again; `rowsChanged` and `coversChanged`
// when the stored rows or the covers of some keys changed and only their tiles draw
// again. An empty key list names every key (a sync replaced the rows, a mount went).
// Keys are book keys, and for folders and series the same formula over their paths.
//
// The controller fills it (listing, connecting, scanning); the views only read it.
class StreamListing : public QObject {
    Q_OBJECT
public:
    explicit StreamListing(StreamBookController& owner, QObject* parent = nullptr);

    const QList<CloudFileInfo>& entries() const { return entries_; }
    // The series of a book server's library path (also the entries there).
    const QList<CloudFileInfo>& series() const { return series_; }
    bool isLoading() const { return loading_; }
    const std::optional<QString>& error() const { return error_; }
    // The entry with this path, none when the listing holds none.
    std::optional<CloudFileInfo> entry(const QString& path) const;
    // Moves on whenever the entries are replaced or lose one: an answer that was asked
    // for under an older one is stale.
    int generation() const { return generation_; }

    // ---- filled by the controller -------------------------------------------------------
    void setEntries(QList<CloudFileInfo> entries, QList<CloudFileInfo> series = {});
    // The entries as the server listed them are its order: a catalogue shows that order
    // until the user picks a sort for the folder.
    void rememberServerOrder();
    void setLoading(bool loading) { loading_ = loading; }
    void setError(std::optional<QString> error) { error_ = std::move(error); }
    void clear();
    // A newer listing is on its way: what is asked for now under the old one goes stale.
    int advance() { return ++generation_; }
    // The entries that are gone leave the listing (and its series); true when some did.
    bool forget(const std::function<bool(const CloudFileInfo&)>& gone);
    // The server's fresh entry for a path replaces the listed one.
    void replaceEntry(const QString& path, const CloudFileInfo& fresh);

    // ---- the sort -----------------------------------------------------------------------
    // Folders first, then by the method ("name", "size", "modifiedTime", "readTime");
    // ties by name and path. `readTimes` holds the last-opened key of an entry's path.
    static QList<CloudFileInfo> sortFiles(QList<CloudFileInfo> entries, const QString& method, bool ascending,
                                          const QHash<QString, qint64>& readTimes);
    // A book server's series in the global stream sort; "readTime" keeps the server's order.
    static void sortSeries(QList<CloudFileInfo>& series, const QString& method, bool ascending);
    // The sort of a folder of a mount, kept under a stable id of the mount when it has one.
    static QString folderSortIdOf(const CloudMount& mount, const QString& path);
    static QString legacyFolderSortIdOf(const CloudMount& mount, const QString& path);
    // None at the library root, in a flat library and on a book server.
    std::optional<QString> folderSortId() const;
    std::optional<QString> legacyFolderSortId() const;
    StreamFolderSortSettings folderSortSettings() const;
    // Sorts the entries again with the stored settings of the current folder; false when
    // the controller moved on (another folder, mount or listing) while they were read.
    QCoro::Task<bool> sortEntries();
    // The same, and the grids hear of it (a book server's series sorted by reading time
    // are listed again, the server orders them).
    QCoro::Task<> applySortSettings();
    // After a sync replaced the sort settings.
    QCoro::Task<> refreshSortSettingsAfterSync();
    // Raised each time a sync changed the sort settings.
    int sortSettingsRevision() const { return sortSettingsRevision_; }

    // ---- what changed -------------------------------------------------------------------
    void notifyEntriesReset() { emit entriesReset(); }
    void notifyRowsChanged(const QStringList& keys) { emit rowsChanged(keys); }
    void notifyRowChanged(const QString& key) { emit rowsChanged(QStringList{key}); }
    void notifyCoversChanged(const QStringList& keys) { emit coversChanged(keys); }
    void notifyCoverChanged(const QString& key) { emit coversChanged(QStringList{key}); }

signals:
    // The entries, the folder, the loading state or the failure changed.
    void entriesReset();
    // The stored rows of these books changed (their metadata, reading state or cover's
    // hash); empty: every row.
    void rowsChanged(const QStringList& keys);
    // These books', folders' or series' covers were found, replaced or forgotten; empty:
    // every cover.
    void coversChanged(const QStringList& keys);

private:
    StreamBookController& owner_;
    QList<CloudFileInfo> entries_;
    QList<CloudFileInfo> series_;
    bool loading_ = false;
    std::optional<QString> error_;
    int generation_ = 0;
    int sortSettingsRevision_ = 0;
    QStringList serverOrder_;
};
