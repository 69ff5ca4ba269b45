// Folder and series covers the user chose, or asked to be found again.
#include "app/page_controller/stream_library/stream_folder_covers.h"

#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/service/mounted_book_cover_service.h"

#include <QFile>

namespace {

using ChoiceOps = DatabaseControllerStreamLibraryOperations;

QString choiceExtensionOf(const QString& path)
{
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : path.mid(dot + 1);
}

} // namespace

QCoro::Task<> StreamFolderCovers::setFolderCoverFromBook(QString bookKey, CloudMount mount)
{
    QPointer<StreamFolderCovers> self(this);
    const std::optional<qint64> mountId = mount.numericId();
    if (!owner_.browsing().canGoBack() || !mountId) {
        co_return; // the library root has no cover of its own
    }
    const std::optional<QString> path = owner_.getCoverPath(bookKey);
    if (!path) {
        co_return;
    }
    const QString folderKey =
        StreamBook::generateUniqueId(mount.identityUrl(), owner_.browsing().currentPath(), mount.identityAccount());
    cancelFolderCover(folderKey, QStringLiteral("manual_cover_selected"));
    resolve(folderKey, path);
    co_await writeRow(folderKey, *mountId, bookKey, choiceExtensionOf(*path), true, false);
    if (self) {
        owner_.listing().notifyCoverChanged(folderKey);
    }
}

QCoro::Task<> StreamFolderCovers::refetchFolderCover(QString folderKey, CloudFileInfo folder, CloudMount mount)
{
    QPointer<StreamFolderCovers> self(this);
    StreamBookController& owner = owner_;
    const std::optional<qint64> mountId = mount.numericId();
    // A scan looks at every folder itself.
    if (!mountId || owner.scan().isFullScanning()) {
        co_return;
    }
    const QString bookKey = StreamBook::generateUniqueId(mount.identityUrl(), folder.path, mount.identityAccount());
    // Everything known of the folder goes: its cover, its analysis as an image folder, its
    // saved image list and the cached row of the comic it may be.
    forgetStored(folderKey);
    folders_.inFlight.remove(folderKey);
    owner.imageFolders().forget(folder.path, bookKey);
    const std::optional<StreamBook> row = co_await owner.storedRow(bookKey);
    if (!self) {
        co_return;
    }
    if (!row || row->customCoverHash.isEmpty()) {
        // A cover the user set stays; one taken from the images is taken again.
        co_await MountedBookCoverService::deleteCachedCover(owner.documentsPath(), bookKey);
        if (!self) {
            co_return;
        }
        owner.invalidateMountedCover(bookKey, false);
    }
    if (row && StreamBookController::isImageFolderComicBook(*row) && row->streamBookId) {
        const QVariantMap reset{{QStringLiteral("name"), StreamBookController::getFolderName(folder.path, folder.name)},
                                {QStringLiteral("author"), QString()},
                                {QStringLiteral("describe"), QString()},
                                {QStringLiteral("metadata_status"), QStringLiteral("ready")},
                                {QStringLiteral("metadata_locked"), 0}};
        co_await ChoiceOps::updateStreamBook(*row->streamBookId, reset);
        if (!self) {
            co_return;
        }
    }
    co_await writeRow(folderKey, *mountId, std::nullopt, std::nullopt, false, false);
    if (!self) {
        co_return;
    }
    // The empty row was only written to forget the old choice.
    rows_.remove(folderKey);
    const std::optional<StreamBook> comic = co_await owner.imageFolders().resolveBook(folder, mount, true);
    if (!self) {
        co_return;
    }
    if (comic) {
        // Still a comic: its cover (the first image, or the user's) is the folder's.
        if (const std::optional<QString> path = owner.getCoverPath(bookKey)) {
            resolve(folderKey, path);
            co_await writeRow(folderKey, *mountId, bookKey, choiceExtensionOf(*path), false, false);
            if (!self) {
                co_return;
            }
        }
        owner.listing().notifyCoversChanged({folderKey, bookKey});
        owner.listing().notifyRowChanged(bookKey);
        co_return;
    }
    if (row && row->streamBookId) {
        // No comic any more: the row, its covers and its cached file go; the folder stays.
        QList<StreamBook> gone;
        gone.append(*row);
        co_await owner.deleteStreamBooksAndCaches(std::move(gone), false, false);
        if (!self) {
            co_return;
        }
    }
    const auto old = folders_.tokens.constFind(folderKey);
    if (old != folders_.tokens.cend() && !old->first.isCancelled()) {
        owner.noteCancelReason(folderKey, QStringLiteral("refetch"));
        CancelToken(old->first).cancel();
    }
    folders_.tokens.remove(folderKey);
    const Request request{folderKey, folder, mount, CancelToken(), ++nextSerial_};
    folders_.tokens.insert(folderKey, {*request.token, request.serial});
    folders_.queue.removeIf([&](const Request& queued) { return queued.key == folderKey; });
    folders_.queue.append(request);
    schedule();
    owner.listing().notifyCoverChanged(folderKey);
    owner.listing().notifyRowChanged(bookKey);
}

QCoro::Task<bool> StreamFolderCovers::setSeriesCoverFromBook(QString seriesKey, QString bookKey, CloudFileInfo book,
                                                            CloudMount mount)
{
    QPointer<StreamFolderCovers> self(this);
    const std::optional<qint64> mountId = mount.numericId();
    co_await owner_.bookServer().ensureBookRow(book);
    if (!self || !mountId) {
        co_return false;
    }
    std::optional<QString> path = owner_.getCoverPath(bookKey);
    if (!path) {
        path = co_await owner_.bookServer().fetchBookCover(bookKey, book);
    }
    if (!self || !path) {
        co_return false; // the stored series cover stays as it was
    }
    cancelSeriesCover(seriesKey);
    resolve(seriesKey, path);
    co_await writeRow(seriesKey, *mountId, bookKey, choiceExtensionOf(*path), true, false);
    if (self) {
        owner_.listing().notifyCoverChanged(seriesKey);
    }
    co_return true;
}

QCoro::Task<> StreamFolderCovers::refetchSeriesCover(QString key, CloudFileInfo entry, CloudMount mount)
{
    QPointer<StreamFolderCovers> self(this);
    const QVariantMap stored = rows_.value(key);
    bool kept = false;
    if (stored.value(QStringLiteral("is_manual")).toInt() == 1) {
        kept = co_await restoreManualSeriesCover(key, stored);
        if (!self) {
            co_return;
        }
    }
    if (kept) {
        co_return;
    }
    forgetStored(key);
    co_await ChoiceOps::deleteStreamFolderCover(key);
    if (!self) {
        co_return;
    }
    // Named first: g++ 12 destroys the temporaries of a co_await expression twice.
    const Request request{key, entry, mount, CancelToken(), 0};
    co_await fetchSeriesCover(request);
}

QCoro::Task<bool> StreamFolderCovers::restoreManualSeriesCover(QString seriesKey, QVariantMap stored)
{
    QPointer<StreamFolderCovers> self(this);
    const QString chosen = stored.value(QStringLiteral("book_unique_id")).toString();
    std::optional<StreamBook> book = chosen.isEmpty() ? std::nullopt : owner_.library().row(chosen);
    if (!book && !chosen.isEmpty()) {
        book = co_await owner_.storedRow(chosen);
    }
    const std::shared_ptr<CloudInterface> connector = self ? owner_.connector() : nullptr;
    if (!self || !book || book->remotePath.isEmpty() || !connector) {
        co_return false;
    }
    // The cover stays only while the book it was taken from is still on the server.
    std::optional<CloudFileInfo> listed;
    try {
        listed = co_await connector->getFileInfo(book->remotePath);
    } catch (...) {
        listed.reset();
    }
    if (!self || !listed) {
        co_return false;
    }
    std::optional<QString> path = owner_.getCoverPath(chosen);
    if (!path) {
        path = co_await owner_.bookServer().fetchBookCover(chosen, *listed);
    }
    if (!self || !path) {
        co_return false;
    }
    resolve(seriesKey, path);
    co_return true;
}
