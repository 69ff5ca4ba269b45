// The file side of a sync run: book files, covers and fonts of this device go up to the
// backend, each book a parallel item of its own; comics travel packed into one ZIP.
#include "app/page_controller/sync_service_controller.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/generated/l10n.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/page_controller/settings_page_controller.h"
#include "app/page_controller/sync_comic_packer.h"
#include "app/page_controller/sync_database_files.h"
#include "app/page_controller/sync_file_names.h"
#include "app/service/cloud_interface.h"
#include "app/service/mounted_book_cover_service.h"
#include "platform/app_paths.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"
#include "platform/file_system_error.h"
#include "platform/limited_concurrency.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>
#include <cmath>

using SyncFileOps = DatabaseControllerLocalLibraryOperations;

namespace {

constexpr int syncFilesThrottleMs = 120;

// Local cover path shared by uploadCover, downloadCover and deleteCover, so the three must keep
// agreeing on it: book 12 with "jpg" gives image/12.jpg under the documents folder.
QString syncFilesImage(qint64 bookId, const char* extension)
{
    return AppPaths::documentsDir() + QStringLiteral("/image/") + QString::number(bookId) + QLatin1Char('.')
           + QLatin1String(extension);
}

// index is zero-based and taken after the unreadable rows are filtered out, so it has no gaps;
// syncBook gets index + 1 for display.
struct SyncIndexedBook {
    int index = 0;
    Book book;
};

// One item of a stage: begun, worked, and finished whatever happened.
QCoro::Task<> syncFilesStageItem(QPointer<SyncServiceController> self, QString key, QString label,
                                 std::function<QCoro::Task<>()> work)
{
    self->beginParallelItem(key, label);
    std::exception_ptr failure;
    try {
        co_await work();
    } catch (...) {
        failure = std::current_exception();
    }
    // The controller may have been destroyed while work was suspended, hence the second test. The
    // failure is rethrown only after the item has left the list, so a failed item does not linger
    // as running.
    if (self) {
        self->finishParallelItem(key);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace

// ---- the parallel stage ----------------------------------------------------------------

double SyncServiceController::ParallelItem::overallFraction() const
{
    // A total of zero or less means the size is not known yet; the item then stands at
    // overallStart and no division by zero happens. Example: 50 of 100 with start 0.35 and weight
    // 0.5 gives 0.35 + 0.5 * 0.5 = 0.6.
    const double f = total > 0 ? std::clamp(static_cast<double>(progress) / static_cast<double>(total), 0.0, 1.0) : 0.0;
    return std::clamp(overallStart + f * overallWeight, 0.0, 1.0);
}

// Must run before the first item begins, because it empties the item list and sets the total that
// finishParallelItem counts towards. It notifies without asking the throttle, and stamps the time
// so that the first items fall under it.
void SyncServiceController::beginParallelStage(const QString& label, int itemCount)
{
    statusText_ = label;
    parallelCompleted_ = 0;
    parallelTotal_ = itemCount;
    parallelItems_.clear();
    progress_ = 0;
    total_ = 0;
    itemIndex_ = 0;
    totalItem_ = itemCount;
    lastStatusEmitAt_ = QDateTime::currentDateTimeUtc();
    emit changed();
}

// Setting parallelTotal_ to 0 switches the monitor methods back to the plain counters. itemIndex_
// and totalItem_ are left alone, so after a stage of five finished items the counts still read 5
// of 5. The notification skips the throttle, since otherwise the end of a stage could go unseen.
void SyncServiceController::clearParallelStage()
{
    parallelItems_.clear();
    parallelCompleted_ = 0;
    parallelTotal_ = 0;
    lastStatusEmitAt_ = QDateTime::currentDateTimeUtc();
    emit changed();
}

namespace {

// At most one notification per 120 ms while items report.
bool syncFilesShouldEmit(std::optional<QDateTime>& last)
{
    const QDateTime at = QDateTime::currentDateTimeUtc();
    if (last && last->msecsTo(at) < syncFilesThrottleMs) {
        return false;
    }
    last = at;
    return true;
}

} // namespace

void SyncServiceController::beginParallelItem(const QString& key, const QString& label)
{
    ParallelItem item;
    item.label = label;
    const auto found = std::find_if(parallelItems_.begin(), parallelItems_.end(), [&key](const auto& p) { return p.first == key; });
    // Beginning a key that is already listed resets that entry in place, so a key never appears
    // twice and its fraction is not summed twice.
    if (found != parallelItems_.end()) {
        found->second = item;
    } else {
        parallelItems_.append({key, item});
    }
    if (syncFilesShouldEmit(lastStatusEmitAt_)) {
        emit changed();
    }
}

// Label, start and weight left empty keep their earlier values, so a caller that only knows bytes
// can report them without disturbing the item's place in the whole. Items are found by key, which
// must be the one given to beginParallelItem.
void SyncServiceController::updateParallelItem(const QString& key, qint64 progress, qint64 total, std::optional<QString> label,
                                               std::optional<double> overallStart, std::optional<double> overallWeight)
{
    const auto found = std::find_if(parallelItems_.begin(), parallelItems_.end(), [&key](const auto& p) { return p.first == key; });
    if (found == parallelItems_.end()) {
        return; // a late report of a finished item
    }
    ParallelItem& item = found->second;
    if (label) {
        item.label = *label;
    }
    if (overallStart) {
        item.overallStart = *overallStart;
    }
    if (overallWeight) {
        item.overallWeight = *overallWeight;
    }
    item.progress = progress;
    item.total = total;
    if (syncFilesShouldEmit(lastStatusEmitAt_)) {
        emit changed();
    }
}

// Succeeded and failed items count alike. The item's fraction disappears from the running sum and
// a whole 1 takes its place in the completed count, so an item that stopped at 0.4 still moves the
// bar to its full share.
void SyncServiceController::finishParallelItem(const QString& key)
{
    parallelItems_.erase(std::remove_if(parallelItems_.begin(), parallelItems_.end(), [&key](const auto& p) { return p.first == key; }),
                         parallelItems_.end());
    // The cap keeps the completed count from passing the total if a finish is reported more often
    // than the stage has items.
    if (parallelCompleted_ < parallelTotal_) {
        ++parallelCompleted_;
    }
    // Mirrored into the plain counters, which the monitor methods read once clearParallelStage has
    // ended the stage.
    itemIndex_ = parallelCompleted_;
    totalItem_ = parallelTotal_;
    if (syncFilesShouldEmit(lastStatusEmitAt_)) {
        emit changed();
    }
}

int SyncServiceController::monitorTotalItems() const
{
    return parallelTotal_ >= 1 ? parallelTotal_ : totalItem_;
}

int SyncServiceController::monitorCompletedItems() const
{
    return parallelTotal_ >= 1 ? parallelCompleted_ : itemIndex_;
}

// Within a stage each item weighs the same, whatever its size: with 2 of 4 done and one running at
// 0.5, the value is (2 + 0.5) / 4 = 0.625. Outside a stage it is the plain byte ratio, or 0 while
// the total is 0.
double SyncServiceController::monitorProgressValue() const
{
    if (parallelTotal_ >= 1) {
        double running = 0.0;
        for (const auto& [key, item] : parallelItems_) {
            running += item.overallFraction();
        }
        return (parallelCompleted_ + running) / parallelTotal_;
    }
    return total_ != 0 ? static_cast<double>(progress_) / static_cast<double>(total_) : 0.0;
}

// Sums only the items now running. A finished item drops out, so this figure and
// monitorProgressBytes can fall during a stage; monitorProgressValue is the one that covers the
// whole stage.
qint64 SyncServiceController::monitorTotalBytes() const
{
    if (parallelTotal_ < 1) {
        return total_;
    }
    qint64 sum = 0;
    for (const auto& [key, item] : parallelItems_) {
        // A negative total counts as 0 so that it does not shrink the sum of the others.
        sum += std::max<qint64>(item.total, 0);
    }
    return sum;
}

qint64 SyncServiceController::monitorProgressBytes() const
{
    if (parallelTotal_ < 1) {
        return progress_;
    }
    qint64 sum = 0;
    for (const auto& [key, item] : parallelItems_) {
        sum += item.progress;
    }
    return sum;
}

// Gives the raw numbers of each item's current step, not its weighted fraction: a comic shows its
// packing first and its upload afterwards. Items appear in the order they began.
QList<SyncTaskProgress> SyncServiceController::activeTransferProgresses() const
{
    QList<SyncTaskProgress> list;
    for (const auto& [key, item] : parallelItems_) {
        list.append(SyncTaskProgress{item.label, item.progress, item.total});
    }
    return list;
}

// An override wins over the settings. Without one, a missing settings controller or switched-off
// multi-threading means one worker. The result is held between 1 and maxWorkers, so an override of
// 0 still gives 1 and the stage can move on.
int SyncServiceController::transferWorkers() const
{
    if (workersOverride_) {
        return std::clamp(*workersOverride_, 1, LimitedConcurrency::maxWorkers);
    }
    const SettingsPageController* settings = ControllerRegistry::instance().tryFind<SettingsPageController>();
    if (!settings || !settings->multiThreadSync()) {
        return 1;
    }
    return std::clamp(settings->syncThreadCount(), 1, LimitedConcurrency::maxWorkers);
}

void SyncServiceController::refreshChangedCoverImages()
{
    if (changedCoverBookIds_.isEmpty()) {
        return;
    }
    // The ids are copied and the set emptied before the library is told, so an id added during
    // updateImage stays for the next call instead of being wiped.
    const QList<qint64> ids(changedCoverBookIds_.begin(), changedCoverBookIds_.end());
    changedCoverBookIds_.clear();
    if (auto* library = ControllerRegistry::instance().tryFind<BookRoomPageController>()) {
        library->updateImage(ids);
    }
}

// ---- uploads ----------------------------------------------------------------------------

QCoro::Task<> SyncServiceController::deleteCloudFileIfExists(QString remotePath)
{
    // This copy lives in the coroutine frame and keeps the backend object alive across the awaits,
    // even if cloud_ is replaced meanwhile. No member is touched after this line.
    const std::shared_ptr<CloudInterface> cloud = cloud_;
    const bool exists = co_await cloud->checkFileExist(remotePath);
    if (exists) {
        co_await cloud->deleteFile(remotePath);
    }
}

QCoro::Task<> SyncServiceController::uploadStaged(QString remotePath, QString localPath, DownloadProgress onProgress)
{
    const std::shared_ptr<CloudInterface> cloud = cloud_;
    const CancelToken token = transferCancelToken_;
    static const QStringList drives = {QStringLiteral("onedrive"), QStringLiteral("dropbox"), QStringLiteral("baidu_netdisk")};
    if (drives.contains(connectedType_)) {
        // A drive shows an upload only once it is whole, under its final name.
        co_await cloud->uploadFile(remotePath, localPath, token, onProgress);
        co_return;
    }
    // An interrupted upload must never leave a partial file under the name other devices
    // download: it goes up under a staging name that only a finished upload replaces.
    const QString staging = remotePath + QLatin1Char('.') + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".tmp");
    // C++ does not allow co_await inside a catch handler, so the failure is stored and the staging
    // file is cleaned up after the block.
    std::exception_ptr failure;
    try {
        co_await cloud->uploadFile(staging, localPath, token, onProgress);
        // A cancel that arrives just as the last byte goes up is caught here, before publishing,
        // so the file under the final name stays untouched.
        token.throwIfCancelled();
        co_await cloud->publishUploadedFile(staging, remotePath, localPath, token);
    } catch (...) {
        failure = std::current_exception();
    }
    // Runs after success too, and does nothing if publishing has already moved the staging file
    // away. An error here is only logged: it must neither hide the stored failure nor turn a
    // published upload into a failed one.
    try {
        co_await deleteCloudFileIfExists(staging);
    } catch (const std::exception& error) {
        debugLog(QStringLiteral("sync"), QStringLiteral("staging upload left on the backend: ") + staging + QStringLiteral(": ")
                                             + errorText(error));
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Books and fonts are two stages in a row with the same worker count, read once at the start.
// Fonts begin only when the book stage has ended without an exception.
QCoro::Task<> SyncServiceController::syncFile()
{
    QPointer<SyncServiceController> self(this);
    const SqlRows rows = co_await SyncFileOps::getLocalBooks();
    if (!self) {
        co_return;
    }
    const int workers = transferWorkers();
    QList<SyncIndexedBook> books;
    for (const Book& book : SyncFileNames::readableBooks(rows)) {
        books.append(SyncIndexedBook{static_cast<int>(books.size()), book});
    }
    const int count = static_cast<int>(books.size());
    if (count > 0) {
        beginParallelStage(S::current().bookUploading(), count);
        // Kept in a named local because each running item reads self and count through this lambda
        // object; it has to outlive the whole forEach.
        const LimitedConcurrency::Action<SyncIndexedBook> upload = [self, count](SyncIndexedBook item) -> QCoro::Task<> {
            if (!self) {
                co_return;
            }
            // The prefix separates book keys from font keys. syncBook passes the same key on with
            // each progress report, which is how the report finds its item.
            const QString key = QStringLiteral("book_") + QString::number(item.book.bookId);
            const std::function<QCoro::Task<>()> work = [self, item, count, key]() -> QCoro::Task<> {
                co_await self->syncBook(item.book, item.index + 1, count, key);
            };
            co_await syncFilesStageItem(self, key, S::current().bookUploading() + QStringLiteral(" : ") + item.book.name, work);
        };
        co_await LimitedConcurrency::forEach<SyncIndexedBook>(books, workers, upload, {}, transferCancelToken_);
        if (!self) {
            co_return;
        }
        clearParallelStage();
    }
    const SqlRows fontRows = co_await SyncFileOps::queryAllFonts();
    if (!self) {
        co_return;
    }
    QStringList fonts;
    for (const SqlRow& row : fontRows) {
        fonts.append(row.value(QStringLiteral("fileId")).toString());
    }
    if (fonts.isEmpty()) {
        co_return;
    }
    beginParallelStage(S::current().fontUploading(), static_cast<int>(fonts.size()));
    const LimitedConcurrency::Action<QString> uploadFont = [self](QString fileId) -> QCoro::Task<> {
        if (!self) {
            co_return;
        }
        const QString key = QStringLiteral("font_") + fileId;
        const std::function<QCoro::Task<>()> work = [self, fileId, key]() -> QCoro::Task<> { co_await self->syncFont(fileId, key); };
        co_await syncFilesStageItem(self, key, S::current().fontUploading(), work);
    };
    co_await LimitedConcurrency::forEach<QString>(fonts, workers, uploadFont, {}, transferCancelToken_);
    if (self) {
        clearParallelStage();
    }
}

// Packs a comic if needed, uploads the file, then the covers, and marks the row last. The progress
// shares add up to 1: 0.35 packing, 0.5 upload and 0.15 covers for a comic, 0.85 and 0.15 for
// other books.
QCoro::Task<> SyncServiceController::syncBook(Book book, int itemIndex, int itemCount, QString taskKey)
{
    QPointer<SyncServiceController> self(this);
    // Type and md5 become parts of local and remote paths, so they are checked before any path is
    // built.
    SyncFileNames::checkNamePart(book.type);
    SyncFileNames::checkNamePart(book.md5);
    const bool comic = SyncFileNames::isComic(book.type);
    const QString id = QString::number(book.bookId);
    QString localFile;
    QString remoteName;
    if (comic) {
        const QString packing = S::current().compressingComic() + QStringLiteral(" : ") + book.name;
        updateParallelItem(taskKey, 0, 0, packing, 0.0, 0.35);
        const DownloadProgress onPacked = [self, taskKey, packing](qint64 done, qint64 total) {
            if (self) {
                self->updateParallelItem(taskKey, done, total, packing, 0.0, 0.35);
            }
        };
        const qint64 bookId = book.bookId;
        // The job may wait for the semaphore longer than the controller lives, so self is tested
        // when it finally starts. It stays a named local because its captures must survive that
        // wait.
        const std::function<QCoro::Task<>()> job = [self, bookId, onPacked]() -> QCoro::Task<> {
            if (self) {
                co_await self->packageBook(bookId, onPacked);
            }
        };
        // Only the packing holds the semaphore. The upload comes after its release, so a slow
        // network does not keep the next comic from being packed.
        co_await packageSemaphore_.run<void>(job);
        // The local name uses this device's book id, while the remote name uses the md5, which
        // does not depend on local ids. The ZIP path must match the one packageBook writes.
        localFile = SyncFileNames::bookFolder() + id + QStringLiteral(".zip");
        remoteName = book.md5 + QStringLiteral(".zip");
    } else {
        localFile = SyncFileNames::bookFolder() + id + QLatin1Char('.') + book.type;
        remoteName = book.md5 + QLatin1Char('.') + book.type;
    }
    std::exception_ptr failure;
    try {
        if (!self) {
            co_return;
        }
        const QString uploading = S::current().bookUploading() + QStringLiteral(" : ") + book.name;
        const double start = comic ? 0.35 : 0.0;
        const double weight = comic ? 0.5 : 0.85;
        const DownloadProgress onUploaded = [self, taskKey, uploading, start, weight](qint64 done, qint64 total) {
            if (self) {
                self->updateParallelItem(taskKey, done, total, uploading, start, weight);
            }
        };
        transferCancelToken_.throwIfCancelled();
        // Checked before anything goes to the backend: a missing file ends this book with a local
        // error, leaving its covers and its row as they were.
        if (!QFileInfo(localFile).isFile()) {
            throw FileSystemError(S::current().bookNotExist(), localFile);
        }
        co_await uploadStaged(bookFolderPath() + remoteName, localFile, onUploaded);
        if (!self) {
            co_return;
        }
        co_await uploadCover(book.bookId, book.md5, book.name, itemIndex, itemCount, 0.85, 0.15, taskKey);
        if (!self) {
            co_return;
        }
        // The row becomes "both" only once file and covers are up. A failure or cancel before this
        // point leaves syncStatus unchanged.
        transferCancelToken_.throwIfCancelled();
        QVariantMap status;
        status.insert(QStringLiteral("syncStatus"), QStringLiteral("both"));
        co_await SyncFileOps::updateData(book.bookId, status);
    } catch (...) {
        failure = std::current_exception();
    }
    // The ZIP exists only for this upload and goes after success or failure of it. For other types
    // localFile is the user's own book and must stay.
    if (comic) {
        QFile::remove(localFile);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// base, without an extension, is the comic's page folder, the same one deleteBookFile removes for
// "Comic".
QCoro::Task<> SyncServiceController::packageBook(qint64 bookId, std::function<void(qint64 done, qint64 total)> onProgress)
{
    const QString base = SyncFileNames::bookFolder() + QString::number(bookId);
    co_await SyncComicPacker::runPackageComicBookDirectory(base, base + QStringLiteral(".zip.tmp"), base + QStringLiteral(".zip"),
                                                           onProgress);
}

// Makes the backend mirror this device: a cover present here is uploaded, one absent here is
// deleted there, so that downloadCover does not bring it back on another device. The jpg and the
// bak are handled independently.
QCoro::Task<> SyncServiceController::uploadCover(qint64 bookId, QString md5, QString name, int itemIndex, int itemCount,
                                                 double overallStart, double overallWeight, std::optional<QString> taskKey)
{
    QPointer<SyncServiceController> self(this);
    SyncFileNames::checkNamePart(md5);
    const QString cover = syncFilesImage(bookId, "jpg");
    const QString backup = syncFilesImage(bookId, "bak");
    const bool hasCover = QFileInfo(cover).isFile();
    const bool hasBackup = QFileInfo(backup).isFile();
    const int k = int(hasCover) + int(hasBackup);
    // The weight is split among the files that exist. With 0.85 and 0.15 and both present, each
    // gets 0.075: the jpg runs from 0.85 to 0.925, the bak from there to 1. With none, the
    // division is avoided and nothing is reported.
    const double share = k > 0 ? overallWeight / k : overallWeight;
    const QString label = S::current().coverUploading() + QStringLiteral(" : ") + name;
    const std::shared_ptr<CloudInterface> cloud = cloud_;
    // Builds one callback per file, differing only in where its span starts. Without a task key
    // the report goes to changeStatus, and the span plays no part.
    const auto progressFor = [self, taskKey, label, share, itemIndex, itemCount](double start) -> DownloadProgress {
        return [self, taskKey, label, share, itemIndex, itemCount, start](qint64 done, qint64 total) {
            if (!self) {
                return;
            }
            if (taskKey) {
                self->updateParallelItem(*taskKey, done, total, label, start, share);
            } else {
                self->changeStatus(label, itemIndex, done, total, itemCount);
            }
        };
    };
    const QString remoteCover = coverFolderPath() + md5 + QStringLiteral(".jpg");
    const QString remoteBackup = coverFolderPath() + md5 + QStringLiteral(".bak");
    if (hasCover) {
        const DownloadProgress onCover = progressFor(overallStart);
        co_await uploadStaged(remoteCover, cover, onCover);
    } else {
        co_await deleteCloudFileIfExists(remoteCover);
    }
    if (!self) {
        co_return;
    }
    if (hasBackup) {
        const DownloadProgress onBackup = progressFor(hasCover ? overallStart + share : overallStart);
        co_await uploadStaged(remoteBackup, backup, onBackup);
    } else {
        co_await deleteCloudFileIfExists(remoteBackup);
    }
}

QCoro::Task<> SyncServiceController::downloadCover(QString md5, qint64 bookId, QString label, int itemIndex, int itemCount,
                                                   std::optional<QString> taskKey)
{
    QPointer<SyncServiceController> self(this);
    SyncFileNames::checkNamePart(md5);
    // Noted before the download starts, so refreshChangedCoverImages also covers a book whose
    // second file failed after the first was replaced.
    changedCoverBookIds_.insert(bookId);
    QDir().mkpath(AppPaths::documentsDir() + QStringLiteral("/image"));
    const DownloadProgress onProgress = [self, taskKey, label, itemIndex, itemCount](qint64 done, qint64 total) {
        if (!self) {
            return;
        }
        if (taskKey) {
            self->updateParallelItem(*taskKey, done, total);
        } else {
            self->changeStatus(label, itemIndex, done, total, itemCount);
        }
    };
    const std::shared_ptr<CloudInterface> cloud = cloud_;
    // A cover missing on the backend is normal and the loop goes on to the next extension; any
    // other error ends the method, so a failing jpg means the bak is not tried.
    for (const char* extension : {"jpg", "bak"}) {
        try {
            co_await cloud->downloadFile(coverFolderPath() + md5 + QLatin1Char('.') + QLatin1String(extension),
                                         syncFilesImage(bookId, extension), transferCancelToken_, onProgress);
        } catch (const TarvoError& error) {
            if (error.kind() != CloudErrorKind::notFound) {
                throw;
            }
            // a book without this cover
        }
        if (!self) {
            co_return;
        }
    }
}

// The results of remove are ignored because a book may have neither file. The id is recorded so
// that the library refreshes the image.
void SyncServiceController::deleteCover(qint64 bookId)
{
    changedCoverBookIds_.insert(bookId);
    QFile::remove(syncFilesImage(bookId, "jpg"));
    QFile::remove(syncFilesImage(bookId, "bak"));
}

// A comic is a folder named by its id, any other book a single file such as 12.epub. Something
// already gone counts as deleted; only an existing item that cannot be removed throws.
void SyncServiceController::deleteBookFile(qint64 bookId, const QString& type)
{
    SyncFileNames::checkNamePart(type);
    const QString base = SyncFileNames::bookFolder() + QString::number(bookId);
    if (type == QLatin1String("Comic")) {
        QDir folder(base);
        if (folder.exists() && !folder.removeRecursively()) {
            throw FileSystemError(QStringLiteral("Cannot delete the comic folder"), base);
        }
        return;
    }
    const QString file = base + QLatin1Char('.') + type;
    if (QFileInfo::exists(file) && !QFile::remove(file)) {
        throw FileSystemError(QStringLiteral("Cannot delete the book file"), file);
    }
}

QCoro::Task<> SyncServiceController::syncFont(QString fileId, QString taskKey)
{
    QPointer<SyncServiceController> self(this);
    SyncFileNames::checkNamePart(fileId);
    const QString remote = fontFolderPath() + fileId;
    const QString local = AppPaths::documentsDir() + QStringLiteral("/font/") + fileId;
    const std::shared_ptr<CloudInterface> cloud = cloud_;
    std::optional<CloudFileInfo> info;
    try {
        info = co_await cloud->getFileInfo(remote);
    } catch (const TarvoError& error) {
        // Not found leaves info empty, which leads to the upload below. Other errors must not be
        // taken for a missing font and are passed on.
        if (error.kind() != CloudErrorKind::notFound) {
            throw;
        }
    }
    const QFileInfo localInfo(local);
    if (!localInfo.isFile()) {
        throw FileSystemError(QStringLiteral("Cannot find the font file"), local);
    }
    // Only sizes are compared. With a local file of 1000 bytes, a remote size of 1000 skips the
    // upload and 400 causes one; a reported size of zero or less gives nothing to compare, and the
    // font counts as present.
    if (info && (info->size <= 0 || info->size == localInfo.size())) {
        co_return;
    }
    const DownloadProgress onProgress = [self, taskKey](qint64 done, qint64 total) {
        if (self) {
            self->updateParallelItem(taskKey, done, total);
        }
    };
    co_await uploadStaged(remote, local, onProgress);
}

// Works from the rows of the database snapshot at snapshotPath, not from the live database, and
// returns them in the form queueUnusedMountedCovers takes.
QCoro::Task<QList<StreamBook>> SyncServiceController::uploadMountedCovers(QString snapshotPath)
{
    const SqlRows rows = co_await SyncDatabaseFiles::streamBookRows(snapshotPath);
    QList<StreamBook> books;
    books.reserve(rows.size());
    for (const SqlRow& row : rows) {
        books.append(StreamBook::fromMap(row));
    }
    QPointer<SyncServiceController> self(this);
    const MountedBookCoverService::BookProgress onBook = [self](const QString& name) {
        if (self) {
            self->changeStatus(S::current().coverUploading() + QStringLiteral(" : ") + name);
        }
    };
    co_await MountedBookCoverService::upload(AppPaths::documentsDir(), transferCancelToken_, cloud_, coverFolderPath(),
                                             onBook, books);
    co_return books;
}

// Deletes nothing itself, it only adds paths to pendingCloudDeletions_. rows must be the complete
// list: a custom cover whose row is missing counts as unused, and an empty list queues every cover
// that fits the pattern.
QCoro::Task<> SyncServiceController::queueUnusedMountedCovers(QList<StreamBook> rows)
{
    QSet<QString> used;
    for (const StreamBook& row : rows) {
        if (MountedBookCoverService::isCustom(row)) {
            used.insert(MountedBookCoverService::remoteName(row));
        }
    }
    // Ordinary book covers share this folder. A plain md5 name with .jpg or .bak does not fit this
    // pattern, so those are never queued here.
    static const QRegularExpression customCover(QStringLiteral("^stream_.+_[0-9a-f]{64}\\.jpg$"));
    const std::shared_ptr<CloudInterface> cloud = cloud_;
    const QStringList names = co_await cloud->getFileNameList(coverFolderPath());
    for (const QString& name : names) {
        const QString path = coverFolderPath() + name;
        // The last test keeps a path from being queued twice when this runs again before the
        // pending deletions are worked off.
        if (customCover.match(name).hasMatch() && !used.contains(name) && !pendingCloudDeletions_.contains(path)) {
            pendingCloudDeletions_.append(path);
        }
    }
}
