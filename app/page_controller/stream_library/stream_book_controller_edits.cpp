// What the user changes on stream books by hand: their metadata, their custom covers, a
// folder's cover, a series' read mark and the home lists.
#include "app/page_controller/stream_library/stream_book_controller.h"

#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/service/mounted_book_cover_service.h"
#include "platform/app_paths.h"
#include "platform/background_task.h"
#include "platform/tarvo_error.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <algorithm>

namespace {

using EditOps = DatabaseControllerStreamLibraryOperations;

} // namespace

void StreamBookController::resetStreamLoadState()
{
    folderCovers_.reset();
    flat_.reset();
    // The random recommendations stay, so a library opened again keeps their order.
    home_.reset();
    // The callback gets the new cover's bytes, or none when the custom cover was removed. The work
    // runs detached, so afterCustomCoverChange guards itself against the controller going away.
    library_.setOnCoverChanged([this](const QString& key, std::optional<QByteArray> installed) {
        launchDetached(afterCustomCoverChange(key, std::move(installed)), QStringLiteral("Custom cover"));
    });
}

// Drops the remembered path, so the next getCoverPath looks on disk again, and sets or clears the
// missing mark to match.
void StreamBookController::invalidateMountedCover(const QString& key, bool coverMissing)
{
    coverPaths_.remove(key);
    if (coverMissing) {
        missingCovers_.insert(key);
    } else {
        missingCovers_.remove(key);
    }
    // Folders that show this book's cover look their path up again.
    folderCovers_.forgetPaths();
    listing_.notifyCoversChanged(QStringList());
}

// Brings caches and theme colour in line with a changed custom cover. A new cover supplies its own
// bytes; after a removal the fetched cover is looked for on disk, then in the book.
QCoro::Task<> StreamBookController::afterCustomCoverChange(QString key, std::optional<QByteArray> installed)
{
    QPointer<StreamBookController> self(this);
    const std::optional<StreamBook> row = co_await storedRow(key);
    if (!self || !row || !row->streamBookId) {
        co_return;
    }
    std::optional<QByteArray> coverBytes = installed;
    if (installed) {
        invalidateMountedCover(key, false);
    } else {
        // Must come before ensureStreamBookCover, which would otherwise be given the remembered
        // path of the removed cover.
        invalidateMountedCover(key, true);
        // The fetched cover comes back: from the file when the mount is connected.
        CloudFileInfo file = listing_.entry(row->remotePath).value_or(cachedStreamFileInfo(*row));
        if (file.size <= 0) {
            file.size = row->fileSize;
        }
        // The theme colour is not asked for here, as it is set below from the same cover.
        const std::optional<QString> path = co_await ensureStreamBookCover(key, file, CancelToken(), false);
        if (!self) {
            co_return;
        }
        // Without a cover the load is queued, but only if the connected mount is the one the book
        // belongs to. The old theme colour stays in this case.
        if (!path) {
            if (mount_ && mount_->numericId() == row->mountId) {
                requestMetadataLoad(key, file, *mount_);
            }
            co_return;
        }
        QFile cover(*path);
        if (!cover.open(QIODevice::ReadOnly)) {
            co_return;
        }
        coverBytes = cover.readAll();
    }
    // Unlike preprocessStreamCoverThemeColor, this does not ask the setting and replaces a colour
    // already stored, because the old one belonged to the previous cover.
    const QString colour = co_await BookRoomPageController::getColor(*coverBytes);
    if (!self) {
        co_return;
    }
    const QVariantMap fields{{QStringLiteral("themeColor"), colour}};
    co_await EditOps::updateStreamBook(*row->streamBookId, fields);
    if (self) {
        library_.refreshCachedBookField(key, fields);
    }
}

// Forgets rows, cover paths and missing marks together, then reloads the stored folder covers
// before listeners are told, so that they do not draw from the old state.
QCoro::Task<> StreamBookController::refreshMountedCoverCaches()
{
    QPointer<StreamBookController> self(this);
    folderCovers_.cancelAll(QStringLiteral("sync_refreshed"), true);
    library_.clearRows();
    coverPaths_.clear();
    missingCovers_.clear();
    co_await folderCovers_.reloadStored();
    if (!self) {
        co_return;
    }
    // Loads are woken only with a connected mount that has an id; the notices below go out in
    // either case.
    if (mount_ && mount_->numericId()) {
        wakeVisibleStreamLoads();
    }
    // Every row and cover may have changed under the merge.
    listing_.notifyRowsChanged(QStringList());
    listing_.notifyCoversChanged(QStringList());
}

// ---- metadata --------------------------------------------------------------------------------

QCoro::Task<> StreamBookController::refetchBookMetadata(QString key, CloudFileInfo file, CloudMount mount)
{
    QPointer<StreamBookController> self(this);
    const std::optional<StreamBook> row = co_await storedRow(key);
    if (!self) {
        co_return;
    }
    // A book without a row is treated like one without a custom cover, so its leftover cover files
    // are removed as well.
    if (!row || row->customCoverHash.isEmpty()) {
        // The fetched covers go; a custom cover stays.
        if (documentsPath_.isEmpty()) {
            documentsPath_ = AppPaths::documentsDir();
        }
        const QString documents = documentsPath_;
        co_await MountedBookCoverService::deleteCachedCover(documents, key);
        if (!self) {
            co_return;
        }
        // Otherwise getCoverPath would go on returning the path of the deleted file.
        coverPaths_.remove(key);
    }
    // Leaves before the row is marked pending, since no request follows that would complete it.
    if (file.isFolder) {
        co_return; // an image folder's cover comes from its images
    }
    co_await EditOps::markStreamBookMetadataPending(key);
    if (!self) {
        co_return;
    }
    // Read again after the mark, so that memory holds the pending status. A row that has vanished
    // meanwhile is dropped from memory too.
    const std::optional<StreamBook> again = co_await storedRow(key);
    if (!self) {
        co_return;
    }
    if (again) {
        library_.putRow(*again);
    } else {
        library_.removeRow(key);
    }
    // What earlier tries left behind is cleared before the new request is queued, so it starts
    // with no recorded failure and no missing cover.
    metadataQueue_.letStartAgain(key);
    missingCovers_.remove(key);
    metadataFailures_.remove(key);
    MetadataRequest request;
    request.key = key;
    request.file = file;
    request.mount = mount;
    enqueueMetadataRequest(request);
    listing_.notifyRowChanged(key);
    listing_.notifyCoverChanged(key);
}

// Returns the row as stored after the edit, or nothing when the book has no record. The caller's
// copy supplies just the key.
QCoro::Task<std::optional<StreamBook>> StreamBookController::updateBookMetadata(StreamBook book, QString name, QString author,
                                                                                QString description)
{
    QPointer<StreamBookController> self(this);
    std::optional<StreamBook> result;
    const std::optional<StreamBook> row = co_await storedRow(book.uniqueId);
    if (!self || !row || !row->streamBookId) {
        co_return result;
    }
    // The running load is cancelled before the write, so that it does not put fetched values over
    // the ones typed in.
    cancelMetadataLoad(book.uniqueId, QStringLiteral("metadata_edited"));
    cancelReasons_.insert(book.uniqueId, QStringLiteral("metadata_edited"));
    // "ready" marks the metadata as complete, which also stops a cover save that asks for
    // onlyIfMetadataMissing. The lock is stored in the same update, so the edit is not left
    // without it.
    const QVariantMap fields{{QStringLiteral("name"), name},
                             {QStringLiteral("author"), author},
                             {QStringLiteral("describe"), description},
                             {QStringLiteral("metadata_status"), QStringLiteral("ready")},
                             {QStringLiteral("metadata_locked"), 1}};
    co_await EditOps::updateStreamBook(*row->streamBookId, fields);
    // The lists are given the row as the database holds it, not values pieced together here.
    result = co_await storedRow(book.uniqueId);
    // If the controller is gone the edit is stored all the same, so the row is returned and just
    // the updates of the lists are left out.
    if (!self || !result) {
        co_return result;
    }
    library_.putRow(*result);
    home_.replaceRecentBook(*result);
    listing_.notifyRowChanged(book.uniqueId);
    co_return result;
}

// ---- covers --------------------------------------------------------------------------------

QCoro::Task<> StreamBookController::setMountedBookCoverFromImage(StreamBook book, QByteArray bytes)
{
    // The picture is decoded within the pipeline's caps before anything is replaced.
    co_await setMountedBookCover(std::move(book), std::move(bytes));
}

// Shared first step of setting and clearing a custom cover: finds the stored row, cancels the
// book's load under the given reason and fills documentsPath_. It throws StateError for a book
// without a record, before anything is cancelled.
QCoro::Task<StreamBook> StreamBookController::coverEditRow(StreamBook book, QString reason)
{
    const std::optional<StreamBook> row = co_await storedRow(book.uniqueId);
    if (!row || !row->streamBookId) {
        throw StateError(QStringLiteral("Mounted book has no database record"));
    }
    cancelMetadataLoad(book.uniqueId, reason);
    cancelReasons_.insert(book.uniqueId, reason);
    if (documentsPath_.isEmpty()) {
        documentsPath_ = AppPaths::documentsDir();
    }
    auto result = *row;
    co_return result;
}

QCoro::Task<> StreamBookController::setMountedBookCover(StreamBook book, QByteArray jpegBytes)
{
    const StreamBook row = co_await coverEditRow(book, QStringLiteral("cover_edited"));
    // Read after coverEditRow, which fills documentsPath_ if it was still empty; taken earlier,
    // the path could be empty.
    const QString documents = documentsPath_;
    co_await library_.changeMountedBookCover(row, documents, jpegBytes);
}

QCoro::Task<> StreamBookController::clearMountedBookCover(StreamBook book, CloudFileInfo file)
{
    Q_UNUSED(file); // the listing's entry of the row is looked up again once the cover is gone
    // The stored row is used from here on, as the caller's copy may be out of date.
    const StreamBook row = co_await coverEditRow(book, QStringLiteral("cover_cleared"));
    const QString documents = documentsPath_;
    co_await library_.clearMountedBookCover(row, documents);
}

// ---- series --------------------------------------------------------------------------------

QCoro::Task<> StreamBookController::setSeriesReadStatus(qint64 seriesId, bool read)
{
    QPointer<StreamBookController> self(this);
    const SqlRows rows = co_await EditOps::queryStreamSeriesBooks(seriesId);
    if (!self) {
        co_return;
    }
    // Taken once, so all books finished by this call carry the same time.
    const QString now = QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
    for (const QVariantMap& map : rows) {
        const StreamBook book = StreamBook::fromMap(map);
        if (!book.streamBookId) {
            continue;
        }
        // Only the status and the finishing date change; the reading position is left as it is.
        QVariantMap fields{{QStringLiteral("readStatus"), read ? QStringLiteral("read") : QStringLiteral("unread")}};
        if (!read) {
            // An unread book must not keep a finishing date, so it is emptied.
            fields.insert(QStringLiteral("finishedDate"), QString());
        } else if (book.finishedDate.isEmpty()) {
            fields.insert(QStringLiteral("finishedDate"), now); // a date already there is kept
        }
        // Books are updated one at a time. If the controller goes away in between, the loop ends,
        // and those already written keep their new status.
        co_await EditOps::updateStreamBook(*book.streamBookId, fields);
        if (!self) {
            co_return;
        }
        library_.refreshCachedBookField(book.uniqueId, fields);
    }
    // The list is refreshed once after the loop, not for each book; an empty series refreshes it
    // as well.
    co_await refreshFileList();
}
