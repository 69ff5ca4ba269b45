// The file side of a sync run: book files, covers and fonts of this device go up to the
// server, each book a parallel item of its own; comics travel packed into one ZIP.
#include "app/page_controller/sync/sync_file_transfers.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/errors/stack_trace.h"
#include "app/generated/l10n.h"
#include "app/page_controller/sync/sync_comic_packer.h"
#include "app/page_controller/sync/sync_database_files.h"
#include "app/page_controller/sync/sync_file_names.h"
#include "app/page_controller/sync/sync_log.h"
#include "app/page_controller/sync/sync_service_controller.h"
#include "app/service/cloud/cloud_interface.h"
#include "app/service/mounted_book_cover_service.h"
#include "app/service/user_error_text.h"
#include "platform/app_paths.h"
#include "platform/diagnostics.h"
#include "platform/file_system_error.h"
#include "platform/limited_concurrency.h"
#include "platform/secret_redaction.h"
#include "platform/tarvo_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>

using SyncFileOps = DatabaseControllerLocalLibraryOperations;

namespace {

// Local covers are named by book id, "jpg" for the cover and "bak" for its backup: book 12 has
// image/12.jpg and image/12.bak. On the server the same pair is named by the book's md5, so the
// two names must not be mixed up.
QString transferImage(qint64 bookId, const char* extension)
{
    return AppPaths::documentsDir() + QStringLiteral("/image/") + QString::number(bookId) + QLatin1Char('.')
           + QLatin1String(extension);
}

// Covers missing here that a stage asks about one by one; from this many on it lists the
// cover folder once.
constexpr qsizetype transferCoverLookupsBeforeListing = 32;

// A book with its position in the stage, counted from 0; syncBookItem adds 1 when it hands the
// position on.
struct TransferIndexedBook {
    int index = 0;
    Book book;
};

// One item of a stage: begun, worked, and finished whatever happened.
QCoro::Task<> transferStageItem(QPointer<SyncServiceController> self, QString key, QString label,
                                std::function<QCoro::Task<>()> work)
{
    self->beginParallelItem(key, label);
    // Held until the item has left the board, so a failed item is finished in the same way as a
    // successful one before the caller sees the exception.
    std::exception_ptr failure;
    try {
        co_await work();
    } catch (...) {
        failure = std::current_exception();
    }
    // The controller can be destroyed while the work is suspended; the QPointer is then null and
    // there is no board left to update.
    if (self) {
        self->finishParallelItem(key);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace

// Only notFound turns into an empty result. Any other error goes on to the caller, so a server
// that cannot be reached is not mistaken for one that lacks the file.
QCoro::Task<std::optional<CloudFileInfo>> SyncFileTransfers::remoteFileInfo(QString remotePath)
{
    const std::shared_ptr<CloudInterface> cloud = sync_.cloudService();
    std::optional<CloudFileInfo> info;
    try {
        info = co_await cloud->getFileInfo(remotePath, sync_.transferCancelToken());
    } catch (const TarvoError& error) {
        if (error.kind() != CloudErrorKind::notFound) {
            throw;
        }
    }
    co_return info;
}

// Asks before deleting, so a file that is not there costs one request and is no error. Both
// requests follow the run's cancel token.
QCoro::Task<> SyncFileTransfers::deleteCloudFileIfExists(QString remotePath)
{
    const std::shared_ptr<CloudInterface> cloud = sync_.cloudService();
    const bool exists = co_await cloud->checkFileExist(remotePath, sync_.transferCancelToken());
    if (exists) {
        co_await cloud->deleteFile(remotePath, sync_.transferCancelToken());
    }
}

QCoro::Task<> SyncFileTransfers::uploadStaged(QString remotePath, QString localPath, Progress onProgress)
{
    const std::shared_ptr<CloudInterface> cloud = sync_.cloudService();
    const CancelToken token = sync_.transferCancelToken();
    // A backend that shows a file only once it is complete needs no staging: the upload goes
    // straight to the final name and there is nothing to clean up after a failure.
    if (cloud->capabilities().uploadsAppearWhole) {
        co_await cloud->uploadFile(remotePath, localPath, token, onProgress);
        co_return;
    }
    // An interrupted upload must never leave a partial file under the name other devices
    // download: it goes up under a staging name that only a finished upload replaces.
    const QString staging = remotePath + QLatin1Char('.') + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".tmp");
    // The cleanup below has to be awaited, and C++ does not allow co_await inside a catch handler,
    // so the exception is carried out of it.
    std::exception_ptr failure;
    try {
        co_await cloud->uploadFile(staging, localPath, token, onProgress);
        // A cancellation that arrives while the last bytes go up is honoured here, before the file
        // under the final name is replaced.
        token.throwIfCancelled();
        co_await cloud->publishUploadedFile(staging, remotePath, localPath, token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_return; // published: the staging name went with it, no request needed to see so
    }
    // Clearing the staging name is a best effort. Its own error is only logged, so that it does
    // not hide the reason the upload failed.
    try {
        co_await deleteCloudFileIfExists(staging);
    } catch (const std::exception& error) {
        debugLog(QStringLiteral("sync"), QStringLiteral("staging upload left on the backend: ") + staging + QStringLiteral(": ")
                                             + errorText(error));
    }
    std::rethrow_exception(failure);
}

// Runs one book as an item of the parallel stage and turns its ordinary failure into an entry of
// `failures`, so the other books go on. `failures` is a bare pointer: syncFile's upload action
// holds the shared list that keeps it valid.
QCoro::Task<> SyncFileTransfers::syncBookItem(Book book, int index, int count, CoverNames serverCovers,
                                              QList<SyncItemFailure>* failures)
{
    QPointer<SyncServiceController> self(&sync_);
    const QString key = QStringLiteral("book_") + QString::number(book.bookId);
    const std::function<QCoro::Task<>()> work = [self, book, index, count, key, serverCovers]() -> QCoro::Task<> {
        // The stage counts from 0 and syncBook from 1, so index 0 of 12 books is passed on as item
        // 1 of 12.
        co_await self->fileTransfers().syncBook(book, index + 1, count, key, serverCovers);
    };
    // Carried out of the handler because the log entry below is awaited.
    std::exception_ptr failure;
    try {
        co_await transferStageItem(self, key, S::current().bookUploading() + QStringLiteral(" : ") + book.name, work);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_return;
    }
    // A cancelled run ends here; the book's own failure waits for the next run.
    if (!self || self->transferCancelToken().isCancelled() || cloudErrorKind(failure) == CloudErrorKind::cancelled) {
        // Three cases leave as an exception rather than as an entry in the list: the controller is
        // gone, the run's token is cancelled, or the failure itself is a cancellation.
        std::rethrow_exception(failure);
    }
    // Two texts come from one failure: the full one, with secrets redacted, goes to the log, and
    // the short one goes into the result.
    const QString error = redactSecrets(errorText(failure));
    // Its first line: the packer's failure carries the worker's stack after it, for the log.
    const QString shown = userErrorText(failure, QStringLiteral("sync upload")).section(QLatin1Char('\n'), 0, 0).trimmed();
    failures->append(SyncItemFailure{key, book.name, shown});
    co_await syncLog(QStringLiteral("syncFile"), QStringLiteral("bookId=%1, error=").arg(book.bookId) + error + QLatin1Char('\n')
                                                     + currentStackTrace());
}

// Books go first and fonts second. The failed books are returned only after the fonts went up; a
// font failure or a cancellation leaves as an exception and the list is not returned.
QCoro::Task<QList<SyncItemFailure>> SyncFileTransfers::syncFile()
{
    QPointer<SyncServiceController> self(&sync_);
    // Shared with the upload action, so the list outlives each item that appends to it.
    auto failures = std::make_shared<QList<SyncItemFailure>>();
    const SqlRows rows = co_await SyncFileOps::getLocalBooks();
    // The controller owns this object, so when it is gone `this` is gone too. After each await
    // `self` has to be checked before `sync_` or any other member is used.
    if (!self) {
        co_return {};
    }
    const int workers = sync_.transferWorkers();
    QList<TransferIndexedBook> books;
    // The index is the list's size so far, counted after unreadable rows were dropped, so the
    // positions run without gaps from 0 to count - 1.
    for (const Book& book : SyncFileNames::readableBooks(rows)) {
        books.append(TransferIndexedBook{static_cast<int>(books.size()), book});
    }
    const int count = static_cast<int>(books.size());
    // With no books to send, the cover folder is not listed and no book stage is begun.
    if (count > 0) {
        QList<Book> stage;
        for (const TransferIndexedBook& item : books) {
            stage.append(item.book);
        }
        // Listed once before the stage and shared by all its items, so each book compares with the
        // same state of the server.
        const CoverNames serverCovers = co_await listServerCovers(stage);
        if (!self) {
            co_return {};
        }
        sync_.beginParallelStage(S::current().bookUploading(), count);
        const LimitedConcurrency::Action<TransferIndexedBook> upload = [self, count, serverCovers,
                                                                        failures](TransferIndexedBook item) -> QCoro::Task<> {
            // An item that starts after the controller is gone ends quietly; the check after
            // forEach then ends the run.
            if (self) {
                co_await self->fileTransfers().syncBookItem(item.book, item.index, count, serverCovers, failures.get());
            }
        };
        co_await LimitedConcurrency::forEach<TransferIndexedBook>(books, workers, upload, {}, sync_.transferCancelToken());
        if (!self) {
            co_return {};
        }
        sync_.clearParallelStage();
    }
    const SqlRows fontRows = co_await SyncFileOps::queryAllFonts();
    if (!self) {
        co_return {};
    }
    QStringList fonts;
    for (const SqlRow& row : fontRows) {
        fonts.append(row.value(QStringLiteral("fileId")).toString());
    }
    if (!fonts.isEmpty()) {
        // A font that did not go up ends the run: the published library names every font,
        // and a device merging it fetches each one.
        sync_.beginParallelStage(S::current().fontUploading(), static_cast<int>(fonts.size()));
        // Unlike syncBookItem there is no catch here: transferStageItem finishes the item and its
        // exception goes on out of the action.
        const LimitedConcurrency::Action<QString> uploadFont = [self](QString fileId) -> QCoro::Task<> {
            if (!self) {
                co_return;
            }
            const QString key = QStringLiteral("font_") + fileId;
            const std::function<QCoro::Task<>()> work = [self, fileId, key]() -> QCoro::Task<> {
                co_await self->fileTransfers().syncFont(fileId, key);
            };
            co_await transferStageItem(self, key, S::current().fontUploading(), work);
        };
        co_await LimitedConcurrency::forEach<QString>(fonts, workers, uploadFont, {}, sync_.transferCancelToken());
        if (self) {
            sync_.clearParallelStage();
        }
    }
    const QList<SyncItemFailure> failed = *failures;
    co_return failed;
}

QCoro::Task<SyncFileTransfers::CoverNames> SyncFileTransfers::listServerCovers(QList<Book> books)
{
    // Counts missing files, not books. A book with neither cover nor backup adds 2, so 16 such
    // books reach the limit of 32 and cause a listing, while 15 give 30 and are asked about one by
    // one.
    qsizetype lacking = 0;
    for (const Book& book : books) {
        lacking += QFileInfo(transferImage(book.bookId, "jpg")).isFile() ? 0 : 1;
        lacking += QFileInfo(transferImage(book.bookId, "bak")).isFile() ? 0 : 1;
    }
    CoverNames names;
    // Asking about each missing cover costs a request each (on a server that looks through
    // the folder for each, a growing one); a listing is one request whose answer grows
    // with the folder. A few books ask, a large stage lists once.
    if (lacking < transferCoverLookupsBeforeListing) {
        // Still a null pointer, which is not the same as an empty set. Null makes uploadCover ask
        // the server about each missing cover; an empty set says the folder holds none, and
        // nothing is asked.
        co_return names;
    }
    QPointer<SyncServiceController> self(&sync_);
    QString failure;
    // The listing only saves requests, so its failure does not end the run: `names` stays null and
    // the covers are asked about singly.
    try {
        const QStringList listed =
            co_await sync_.cloudService()->getFileNameList(SyncServiceController::coverFolderPath(), sync_.transferCancelToken());
        names = std::make_shared<const QSet<QString>>(listed.begin(), listed.end());
    } catch (const std::exception& error) {
        failure = errorText(error);
    }
    if (!self) {
        co_return names;
    }
    // The catch above can also have taken a cancellation for a failed listing. The token tells
    // them apart, and a cancelled run stops here instead of falling back to single requests.
    sync_.transferCancelToken().throwIfCancelled();
    if (!failure.isEmpty()) {
        debugLog(QStringLiteral("sync"), QStringLiteral("the cover folder was not listed, each cover is asked about: ") + failure);
    }
    co_return names;
}

// Returns the callback that uploadStaged hands to the backend. `start` and `weight` place this
// upload within the item's whole progress and are passed on unchanged.
SyncFileTransfers::Progress SyncFileTransfers::uploadProgressFor(QString taskKey, QString label, double start, double weight)
{
    QPointer<SyncServiceController> self(&sync_);
    const std::shared_ptr<CloudInterface> cloud = sync_.cloudService();
    // Without a backend one attempt is assumed, and the label then never mentions a retry.
    const int attempts = cloud ? cloud->uploadAttempts() : 1;
    struct Tries {
        qint64 lastDone = 0;
        int attempt = 1;
    };
    // std::function copies its lambda, so the counters sit behind a shared pointer; otherwise each
    // copy of the callback would count tries of its own.
    auto tries = std::make_shared<Tries>();
    return [self, taskKey, label, start, weight, attempts, tries](qint64 done, qint64 total) {
        if (!self) {
            return;
        }
        // A byte count that falls means a new try has begun. The sequence 0, 400, 900, 0, 300 ends
        // at attempt 2: only the step from 900 to 0 falls. A try that failed before sending
        // anything is not counted.
        if (done < tries->lastDone) {
            ++tries->attempt;
        }
        tries->lastDone = done;
        QString shown = label;
        // Shown only from the second try on, and only if the backend tries more than once. The
        // minimum keeps the number within the limit, so a fourth drop with 3 attempts still reads
        // 3 of 3.
        if (tries->attempt > 1 && attempts > 1) {
            shown += QStringLiteral(" \u00b7 ") + S::current().syncRetrying(std::min(tries->attempt, attempts), attempts);
        }
        self->updateParallelItem(taskKey, done, total, shown, start, weight);
    };
}

// Takes one book through packing (comics only), the upload of its file, the upload of its covers
// and at last the change of its status. A step that throws keeps the later ones from running.
QCoro::Task<> SyncFileTransfers::syncBook(Book book, int itemIndex, int itemCount, QString taskKey, CoverNames serverCovers)
{
    QPointer<SyncServiceController> self(&sync_);
    // Type and md5 become parts of local and remote file names, so both are checked before any
    // name is built from them.
    SyncFileNames::checkNamePart(book.type);
    SyncFileNames::checkNamePart(book.md5);
    const bool comic = SyncFileNames::isComic(book.type);
    const QString id = QString::number(book.bookId);
    QString localFile;
    QString remoteName;
    // A comic is a folder here and travels as a ZIP: book 12 is packed to 12.zip and stored as its
    // md5 with ".zip". Other books are sent as they are, with their type as the extension on both
    // sides.
    if (comic) {
        const QString packing = S::current().compressingComic() + QStringLiteral(" : ") + book.name;
        // A comic's progress is split into packing from 0 to 0.35, upload from 0.35 to 0.85 and
        // covers from 0.85 to 1. Other books have no packing, so their upload runs from 0 to 0.85.
        // The three shares have to add up to 1.
        sync_.updateParallelItem(taskKey, 0, 0, packing, 0.0, 0.35);
        const Progress onPacked = [self, taskKey, packing](qint64 done, qint64 total) {
            if (self) {
                self->updateParallelItem(taskKey, done, total, packing, 0.0, 0.35);
            }
        };
        const qint64 bookId = book.bookId;
        const std::function<QCoro::Task<>()> job = [self, bookId, onPacked]() -> QCoro::Task<> {
            if (self) {
                co_await self->fileTransfers().packageBook(bookId, onPacked);
            }
        };
        // Only the packing waits its turn in the chain. The upload below runs outside it, so the
        // next comic can be packed while this one is still being sent.
        co_await packageSemaphore_.run<void>(job);
        localFile = SyncFileNames::bookFolder() + id + QStringLiteral(".zip");
        remoteName = book.md5 + QStringLiteral(".zip");
    } else {
        localFile = SyncFileNames::bookFolder() + id + QLatin1Char('.') + book.type;
        remoteName = book.md5 + QLatin1Char('.') + book.type;
    }
    // Carries an exception past the removal of the packed ZIP below.
    std::exception_ptr failure;
    try {
        if (!self) {
            co_return;
        }
        const QString uploading = S::current().bookUploading() + QStringLiteral(" : ") + book.name;
        const double start = comic ? 0.35 : 0.0;
        const double weight = comic ? 0.5 : 0.85;
        const Progress onUploaded = uploadProgressFor(taskKey, uploading, start, weight);
        sync_.transferCancelToken().throwIfCancelled();
        // Checked before any request is made, so a book whose file is missing fails with a message
        // that names the path.
        if (!QFileInfo(localFile).isFile()) {
            throw FileSystemError(S::current().bookNotExist(), localFile);
        }
        // The file goes before its covers, so a failed book upload leaves the covers on the server
        // untouched.
        co_await uploadStaged(SyncServiceController::bookFolderPath() + remoteName, localFile, onUploaded);
        if (!self) {
            co_return;
        }
        co_await uploadCover(book.bookId, book.md5, book.name, itemIndex, itemCount, 0.85, 0.15, taskKey, serverCovers);
        if (!self) {
            co_return;
        }
        sync_.transferCancelToken().throwIfCancelled();
        // Written last: "both" says that the file and its covers are on the server. A failure or
        // cancellation before this point leaves the row "local", and the next run takes the book
        // again.
        QVariantMap status;
        status.insert(QStringLiteral("syncStatus"), QStringLiteral("both"));
        co_await SyncFileOps::updateData(book.bookId, status);
    } catch (...) {
        failure = std::current_exception();
    }
    // For a comic `localFile` is the ZIP made for this transfer and the folder stays the original.
    // For any other type it is the user's own book and must not be removed.
    if (comic) {
        QFile::remove(localFile);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// The packer gets three paths made from the id: for book 12 the folder 12, the working name
// 12.zip.tmp and the result 12.zip. syncBook looks for the result under that last name, so the two
// methods have to agree on it.
QCoro::Task<> SyncFileTransfers::packageBook(qint64 bookId, Progress onProgress)
{
    const QString base = SyncFileNames::bookFolder() + QString::number(bookId);
    co_await SyncComicPacker::runPackageComicBookDirectory(base, base + QStringLiteral(".zip.tmp"), base + QStringLiteral(".zip"),
                                                           onProgress);
}

QCoro::Task<> SyncFileTransfers::uploadCover(qint64 bookId, QString md5, QString name, int itemIndex, int itemCount,
                                             double overallStart, double overallWeight, std::optional<QString> taskKey,
                                             CoverNames serverCovers)
{
    QPointer<SyncServiceController> self(&sync_);
    SyncFileNames::checkNamePart(md5);
    const QString cover = transferImage(bookId, "jpg");
    const QString backup = transferImage(bookId, "bak");
    const bool hasCover = QFileInfo(cover).isFile();
    const bool hasBackup = QFileInfo(backup).isFile();
    // The files present share the weight equally. With start 0.85 and weight 0.15, two files get
    // 0.075 each and the backup begins at 0.925; a single file gets the whole 0.15. With no file
    // the division by 0 is avoided.
    const int k = int(hasCover) + int(hasBackup);
    const double share = k > 0 ? overallWeight / k : overallWeight;
    const QString label = S::current().coverUploading() + QStringLiteral(" : ") + name;
    // Makes the progress callback for one file from its starting point. The values are captured by
    // copy because the callback is called later, during the upload.
    const auto progressFor = [self, taskKey, label, share, itemIndex, itemCount](double start) -> Progress {
        return [self, taskKey, label, share, itemIndex, itemCount, start](qint64 done, qint64 total) {
            if (!self) {
                return;
            }
            // With a task key the progress goes to that item of the parallel board; without one it
            // goes to the plain status line, which shows the item's number and the count.
            if (taskKey) {
                self->updateParallelItem(*taskKey, done, total, label, start, share);
            } else {
                self->changeStatus(label, itemIndex, done, total, itemCount);
            }
        };
    };
    const QString coverName = md5 + QStringLiteral(".jpg");
    const QString backupName = md5 + QStringLiteral(".bak");
    const QString remoteCover = SyncServiceController::coverFolderPath() + coverName;
    const QString remoteBackup = SyncServiceController::coverFolderPath() + backupName;
    if (hasCover) {
        const Progress onCover = progressFor(overallStart);
        co_await uploadStaged(remoteCover, cover, onCover);
    } else if (!serverCovers || serverCovers->contains(coverName)) {
        // Reached without a listing or when the listing has this name. The existence is asked
        // again, so a cover that vanished since the listing causes no delete request.
        co_await deleteCloudFileIfExists(remoteCover);
    }
    if (!self) {
        co_return;
    }
    if (hasBackup) {
        // The backup follows the cover's share; without a cover it starts where the cover would
        // have.
        const Progress onBackup = progressFor(hasCover ? overallStart + share : overallStart);
        co_await uploadStaged(remoteBackup, backup, onBackup);
    } else if (!serverCovers || serverCovers->contains(backupName)) {
        co_await deleteCloudFileIfExists(remoteBackup);
    }
}

// Fetches the cover and its backup from their md5 names into the local id names, the reverse of
// uploadCover.
QCoro::Task<> SyncFileTransfers::downloadCover(QString md5, qint64 bookId, QString label, int itemIndex, int itemCount,
                                               std::optional<QString> taskKey)
{
    QPointer<SyncServiceController> self(&sync_);
    SyncFileNames::checkNamePart(md5);
    // Noted before the first transfer, so the change is on record even if a download fails after
    // one of the two files was replaced.
    sync_.noteCoverChanged(bookId);
    QDir().mkpath(AppPaths::documentsDir() + QStringLiteral("/image"));
    const Progress onProgress = [self, taskKey, label, itemIndex, itemCount](qint64 done, qint64 total) {
        if (!self) {
            return;
        }
        if (taskKey) {
            self->updateParallelItem(*taskKey, done, total);
        } else {
            self->changeStatus(label, itemIndex, done, total, itemCount);
        }
    };
    const std::shared_ptr<CloudInterface> cloud = sync_.cloudService();
    // The two files are independent: a missing "jpg" does not keep "bak" from being fetched.
    for (const char* extension : {"jpg", "bak"}) {
        try {
            co_await cloud->downloadFile(SyncServiceController::coverFolderPath() + md5 + QLatin1Char('.') + QLatin1String(extension),
                                         transferImage(bookId, extension), sync_.transferCancelToken(), onProgress);
        } catch (const TarvoError& error) {
            // Only a file that is not there is passed over. A network error or a cancellation ends
            // the method.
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

// The results of the removals are ignored, so a book without a cover or backup is no error.
void SyncFileTransfers::deleteCover(qint64 bookId)
{
    sync_.noteCoverChanged(bookId);
    QFile::remove(transferImage(bookId, "jpg"));
    QFile::remove(transferImage(bookId, "bak"));
}

// A book that is already gone counts as deleted, so the call can be repeated. Something that
// exists and cannot be removed throws.
void SyncFileTransfers::deleteBookFile(qint64 bookId, const QString& type)
{
    SyncFileNames::checkNamePart(type);
    const QString base = SyncFileNames::bookFolder() + QString::number(bookId);
    // A comic is stored as a folder named by the id alone, without an extension, so it is removed
    // with all its contents.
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

QCoro::Task<> SyncFileTransfers::syncFont(QString fileId, QString taskKey)
{
    QPointer<SyncServiceController> self(&sync_);
    SyncFileNames::checkNamePart(fileId);
    const QString remote = SyncServiceController::fontFolderPath() + fileId;
    const QString local = AppPaths::documentsDir() + QStringLiteral("/font/") + fileId;
    const std::optional<CloudFileInfo> info = co_await remoteFileInfo(remote);
    const QFileInfo localInfo(local);
    // Comes before the comparison with the server: a font missing here is an error even if the
    // server already has it.
    if (!localInfo.isFile()) {
        throw FileSystemError(QStringLiteral("Cannot find the font file"), local);
    }
    // Sizes are compared, not contents. A remote font of 48000 bytes is skipped if the local one
    // has 48000 and replaced if it has 47000. A size of 0 or less gives nothing to compare, and
    // the remote file is then taken as present.
    if (info && (info->size <= 0 || info->size == localInfo.size())) {
        co_return;
    }
    const Progress onProgress = [self, taskKey](qint64 done, qint64 total) {
        if (self) {
            self->updateParallelItem(taskKey, done, total);
        }
    };
    co_await uploadStaged(remote, local, onProgress);
}

QCoro::Task<QList<StreamBook>> SyncFileTransfers::uploadMountedCovers(QString snapshotPath)
{
    // Read from the snapshot rather than the live database, so the covers sent belong to the rows
    // that are published, even if the library changes meanwhile.
    const SqlRows rows = co_await SyncDatabaseFiles::streamBookRows(snapshotPath);
    QList<StreamBook> books;
    books.reserve(rows.size());
    for (const SqlRow& row : rows) {
        books.append(StreamBook::fromMap(row));
    }
    QPointer<SyncServiceController> self(&sync_);
    const MountedBookCoverService::BookProgress onBook = [self](const QString& name) {
        if (self) {
            self->changeStatus(S::current().coverUploading() + QStringLiteral(" : ") + name);
        }
    };
    co_await MountedBookCoverService::upload(AppPaths::documentsDir(), sync_.transferCancelToken(), sync_.cloudService(),
                                             SyncServiceController::coverFolderPath(), onBook, books);
    co_return books;
}

// Only finds the names and deletes nothing; the caller gets full remote paths, not bare file
// names.
QCoro::Task<QStringList> SyncFileTransfers::unusedMountedCovers(QList<StreamBook> rows)
{
    QSet<QString> used;
    for (const StreamBook& row : rows) {
        // Rows without a custom cover have no file of their own to protect, so they add no name.
        if (MountedBookCoverService::isCustom(row)) {
            used.insert(MountedBookCoverService::remoteName(row));
        }
    }
    // Book covers lie in the same folder under their md5. The pattern requires the "stream_"
    // prefix and 64 lowercase hex digits before ".jpg", so a name such as an md5 with ".jpg" is
    // never reported as unused.
    static const QRegularExpression customCover(QStringLiteral("^stream_.+_[0-9a-f]{64}\\.jpg$"));
    const std::shared_ptr<CloudInterface> cloud = sync_.cloudService();
    const QStringList names = co_await cloud->getFileNameList(SyncServiceController::coverFolderPath());
    QStringList unused;
    for (const QString& name : names) {
        if (customCover.match(name).hasMatch() && !used.contains(name)) {
            unused.append(SyncServiceController::coverFolderPath() + name);
        }
    }
    co_return unused;
}
