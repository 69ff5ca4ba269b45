#pragma once

#include "app/model/cloud_mount.h"
#include "app/model/stream_book.h"
#include "app/service/cloud/cloud_file_info.h"
#include "platform/cancel_token.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <stdexcept>
#include <optional>

// The remote file is gone from its mount (a 404 or 410, a missing local file): the page
// forgets the book and closes instead of showing an error.
class StreamFileNotFoundError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A 404 whose folder is gone too (a moved share, a renamed base path): the book is kept,
// and the message names the folder ("/Comics not found on the server").
class StreamFolderMissingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The mount has no connection (none selected, or it did not connect): the page shows
// "Cloud service not connected".
class StreamNotConnectedError : public std::runtime_error {
public:
    StreamNotConnectedError() : std::runtime_error("not connected") {}
};

// What the details page of a remote book needs of the mounts: its stored rows, tags and
// series, the stream cache and the stream library's cached rows. The mounts install the
// real one; until then none is installed and a remote page loads nothing of its own.
class BookInfoStreamServices {
public:
    virtual ~BookInfoStreamServices() = default;

    static BookInfoStreamServices* installed();
    static void install(std::shared_ptr<BookInfoStreamServices> services);

    // The StreamTags rows of the book, in its library.
    virtual QCoro::Task<QList<QVariantMap>> getStreamTagsByBookId(qint64 streamBookId) = 0;
    // The book's series in its library ("series_id", "series_name"), if any.
    virtual QCoro::Task<std::optional<QVariantMap>> getStreamSeriesByBookId(qint64 streamBookId) = 0;
    virtual QCoro::Task<QList<QVariantMap>> queryStreamBookByUniqueId(QString uniqueId) = 0;
    virtual QCoro::Task<> updateStreamBook(qint64 streamBookId, QVariantMap values) = 0;
    virtual std::optional<StreamBook> getCachedMetadata(const QString& uniqueId) const = 0;
    virtual std::optional<QString> refreshCoverPath(const QString& uniqueId) = 0;
    virtual void updateCachedThemeColor(const QString& uniqueId, const QString& colour) = 0;
    // The cached file of the book in the selected mount's stream cache; none when no
    // mount is connected or nothing is cached.
    virtual std::optional<QString> cachedFilePath(const QString& uniqueId, const QString& type) = 0;
    virtual QString defaultOpenModeForStreamFile(const CloudFileInfo& file, const std::optional<CloudMount>& mount,
                                                 const std::optional<StreamBook>& row) = 0;
    // The server's description of a series folder; none when it has none.
    virtual QCoro::Task<std::optional<CloudFileInfo>> loadKomgaSeriesInfo(CloudFileInfo seriesFolder) = 0;

    // The actions of a stream page. Without mounts nothing connects, so the defaults
    // answer "not connected" and the page says so.
    using TransferProgress = std::function<void(qint64 received, qint64 total)>;
    // Connects the page's mount when the stream controller has none; false when it failed.
    virtual QCoro::Task<bool> ensureMountConnected(std::optional<CloudMount> mount);

    // One open of a remote book, as the details page hands it over.
    struct OpenRequest {
        QPointer<QWidget> host;
        QString documentsPath;
        CloudFileInfo file;
        std::optional<CloudMount> mount;
        std::optional<StreamBook> row;
        // The page's mode, and whether the user picked it there.
        QString mode;
        bool modeChosen = false;
        QStringList availableModes;
        std::optional<QString> coverPath;
        std::optional<qint64> currentStreamSeriesId;
        // Where a text book opens instead of its saved place (a note's).
        std::optional<QString> targetLocation;
        bool replaceCurrentReader = false;
        bool readerTransition = false;
        bool restoreFolderContext = false;
        // Nothing on screen shows the open (direct reading, a list, a note): its progress and
        // its cancel are the global loading overlay's, named after the book.
        bool showsOverlay = false;
        QString bookName;
        CancelToken cancel;
        // Progress of the current step; a label names the step ("Parsing headers").
        std::function<void(qint64 done, qint64 total, std::optional<QString> label)> onProgress;
        // True once the page went, the user cancelled or the token was cancelled.
        std::function<bool()> cancelled;
        // The mode the open settled on, when it differs from the page's.
        std::function<void(QString mode)> modeResolved;
        // Called right before the reader is pushed: the sheet closes.
        std::function<void()> closeDetails;
    };
    // The reading itself, once the mount is connected: opens the remote file in the reader
    // its mode calls for (downloading what the reader needs first); raises
    // StreamFileNotFoundError, StreamNotConnectedError, CancelledError or the transfer's
    // failure. Completes once the reader is pushed or the open ended. Callers go through
    // StreamBookOpenService::open, which says what went wrong.
    virtual QCoro::Task<> startStreamRead(OpenRequest request);
    // The book's row, found or made for the file in `mode`; none when it cannot be made.
    virtual QCoro::Task<std::optional<StreamBook>> ensureStreamBook(CloudFileInfo file, std::optional<CloudMount> mount,
                                                                    QString mode);
    // Downloads the remote file into the mount's stream cache, named after the unique id
    // with the type as extension; raises as startStreamRead.
    virtual QCoro::Task<> downloadAndCache(StreamBook row, CancelToken cancel, TransferProgress onProgress);
    // Every cache entry of the book goes (a read-aloud of that copy stops first).
    virtual QCoro::Task<> deleteCachedFile(QString uniqueId);
    // The file is gone: its row and cached copy are forgotten.
    virtual QCoro::Task<> forgetMissingStreamBook(StreamBook row);
};
