// Books whose file is only on the sync backend come down on demand or all at once, and
// the local copies of synced books can be freed again.
#include "app/page_controller/sync/sync_book_downloads.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/generated/l10n.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/page_controller/reader_speech_session_controller.h"
#include "app/page_controller/settings_page_controller.h"
#include "app/page_controller/sync/sync_file_names.h"
#include "app/page_controller/sync/sync_log.h"
#include "app/page_controller/sync/sync_service_controller.h"
#include "app/page_controller/tag_book_page_controller.h"
#include "app/service/archive/local_zip_extractor.h"
#include "app/service/cloud/cloud_interface.h"
#include "app/service/user_error_text.h"
#include "app/service/user_notice.h"
#include "platform/app_paths.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"
#include "platform/file_system_error.h"
#include "platform/limited_concurrency.h"
#include "platform/secret_redaction.h"
#include "platform/tarvo_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

using SyncDownloadOps = DatabaseControllerLocalLibraryOperations;

namespace {

QString syncDownloadRemoteName(const Book& book)
{
    // Both parts are checked before they are joined into a path. The remote name is built from the
    // md5 and the local one from the book id, so md5 `ab12` of book 42 is `ab12.zip` remotely for
    // a comic and the folder `42` here.
    SyncFileNames::checkNamePart(book.md5);
    SyncFileNames::checkNamePart(book.type);
    return book.md5 + QLatin1Char('.') + (SyncFileNames::isComic(book.type) ? QStringLiteral("zip") : book.type);
}

// The book's file, or its folder for a comic.
QString syncDownloadLocalTarget(const Book& book)
{
    SyncFileNames::checkNamePart(book.type);
    const QString base = SyncFileNames::bookFolder() + QString::number(book.bookId);
    return SyncFileNames::isComic(book.type) ? base : base + QLatin1Char('.') + book.type;
}

} // namespace

bool SyncBookDownloads::otherTaskRuns() const
{
    // A download of all books shows up here through `downloadingBookId_`, which is -1 while it
    // runs and so not zero.
    return sync_.isSyncing() || downloadingBookId_ != 0 || sync_.isAutoSyncing() || isTransferring_ || isDeletingLocalFiles_;
}

QCoro::Task<bool> SyncBookDownloads::connectForTransfer()
{
    // `sync_` is a reference, and the controller behind it may be destroyed while a coroutine is
    // suspended. The guarded pointer tells, and after each such wait it has to be tested before
    // `sync_` or a member is touched. The other coroutines here follow the same pattern.
    QPointer<SyncServiceController> self(&sync_);
    const SettingsPageController* settings = ControllerRegistry::instance().tryFind<SettingsPageController>();
    // A connection is tried just when syncing is switched on and none is open. With syncing off,
    // an existing connection still counts as ready.
    if (settings && settings->syncState() && !sync_.isConnected()) {
        co_await sync_.initCloudService();
        if (!self) {
            co_return false;
        }
    }
    co_return sync_.isConnected() && sync_.cloudService() != nullptr;
}

void SyncBookDownloads::refreshAfterFileChanges(const QList<Book>& books)
{
    if (auto* library = ControllerRegistry::instance().tryFind<BookRoomPageController>()) {
        // The list and search refreshes run detached, so they may still be under way when
        // `bookFilesChanged` goes out below.
        launchDetached(library->refreshBookList(), QStringLiteral("sync: library list"));
        launchDetached(library->searchItems(std::nullopt), QStringLiteral("sync: library search"));
    }
    if (auto* tags = ControllerRegistry::instance().tryFind<TagBookPageController>(); tags && !tags->currentTag.isEmpty()) {
        launchDetached(tags->queryTags(tags->currentTag), QStringLiteral("sync: tag books"));
    }
    QList<qint64> bookIds;
    QList<qint64> seriesIds;
    for (const Book& book : books) {
        bookIds.append(book.bookId);
        bool numeric = false;
        // The series id is stored as text. Text that is not a number is skipped and repeats are
        // dropped, so "12", "12" and an empty id give the single series 12.
        const qint64 series = book.seriesId.toLongLong(&numeric);
        if (numeric && !seriesIds.contains(series)) {
            seriesIds.append(series);
        }
    }
    emit sync_.bookFilesChanged(bookIds, seriesIds);
}

// ---- one book ---------------------------------------------------------------------------

QCoro::Task<bool> SyncBookDownloads::transferBook(Kind kind, Book book, CancelToken token, Progress onProgress)
{
    QPointer<SyncServiceController> self(&sync_);
    if (otherTaskRuns()) {
        UserNotice::current().showToast(S::current().taskNotFinished());
        co_return false;
    }
    // Set before the first wait, so a second call from the event loop finds the task busy in
    // `otherTaskRuns`.
    isTransferring_ = true;
    bool arrived = false;
    try {
        if (kind == Kind::cover) {
            arrived = co_await redownloadCoverBody(std::move(book));
        } else {
            arrived = co_await downloadBookBody(std::move(book), std::move(token), std::move(onProgress),
                                                kind == Kind::redownload);
        }
    } catch (const std::exception& error) {
        const QString what = kind == Kind::cover ? QStringLiteral("redownloadCover: ") : QStringLiteral("downloadBook: ");
        // A failure that gets this far is logged with its secrets removed and reported to the
        // caller as false, not thrown on.
        debugLog(QStringLiteral("sync"), what + redactSecrets(errorText(error)));
    }
    if (!self) {
        co_return false;
    }
    // Cleared before the signal and before `resumeAfterRelease`, so whatever either of them starts
    // no longer sees this transfer as running.
    isTransferring_ = false;
    emit sync_.changed();
    sync_.resumeAfterRelease();
    co_return arrived;
}

// Takes the single download slot for one book. After true, `downloadingBookId_` holds the book and
// the caller has to set it back to 0; after false nothing was taken and the user has been told,
// unless the controller is gone.
QCoro::Task<bool> SyncBookDownloads::claimBookTransfer(qint64 bookId, CancelToken token)
{
    QPointer<SyncServiceController> self(&sync_);
    UserNotice& notice = UserNotice::current();
    // Narrower than `otherTaskRuns` on purpose of order: `transferBook` has already set
    // `isTransferring_`, so the full test would refuse its own transfer.
    if (sync_.isSyncing() || downloadingBookId_ != 0) {
        notice.showToast(S::current().taskNotFinished());
        co_return false;
    }
    const bool ready = co_await connectForTransfer();
    if (!self) {
        co_return false;
    }
    if (!ready) {
        // Connecting may have taken a while, so the state is read again to pick the message:
        // another task has started since, or syncing is not open.
        notice.showToast(sync_.isSyncing() || downloadingBookId_ != 0 ? S::current().taskNotFinished() : S::current().syncNotOpen());
        co_return false;
    }
    sync_.setTransferCancelToken(std::move(token));
    downloadingBookId_ = bookId;
    emit sync_.changed();
    co_return true;
}

// Claims the slot, downloads, and gives the slot back on success and failure alike. A book that is
// not "remote" is downloaded just for `redownload`; otherwise the claim is released again and the
// result is false.
QCoro::Task<bool> SyncBookDownloads::downloadBookBody(Book book, CancelToken token, Progress onProgress, bool redownload)
{
    QPointer<SyncServiceController> self(&sync_);
    UserNotice& notice = UserNotice::current();
    const bool claimed = co_await claimBookTransfer(book.bookId, std::move(token));
    if (!self || !claimed) {
        co_return false;
    }
    bool arrived = false;
    if (book.syncStatus == QLatin1String("remote") || redownload) {
        const QString label = S::current().bookDownloading() + QStringLiteral(" : ") + book.name;
        const qint64 bookId = book.bookId;
        // The callback may outlive this call, so it holds copies and a guarded pointer instead of
        // references to locals. Once the controller is gone the caller's own `onProgress` is no
        // longer told either.
        const Progress progress = [self, label, bookId, onProgress](qint64 done, qint64 total) {
            if (!self) {
                return;
            }
            self->setTransfer(bookId, done, total);
            self->changeStatus(label, 1, done, total, 1);
            if (onProgress) {
                onProgress(done, total);
            }
        };
        std::exception_ptr failure;
        try {
            co_await downloadBookContent(book, sync_.transferCancelToken(), progress);
            arrived = true;
        } catch (...) {
            // Kept for later instead of handled here, so that the test of `self` comes before
            // anything that uses `sync_`.
            failure = std::current_exception();
        }
        if (!self) {
            co_return false;
        }
        if (failure) {
            // A missing file or a cancel says nothing about the connection, which stays open. Any
            // other failure ends the running transfers and marks the service disconnected, so the
            // next transfer has to connect again.
            switch (cloudErrorKind(failure)) {
            case CloudErrorKind::notFound:
                notice.showToast(S::current().bookNotExist());
                break;
            case CloudErrorKind::cancelled:
                notice.showToast(S::current().syncCancel());
                break;
            default:
                sync_.cancelTransfers();
                sync_.markDisconnected();
                notice.showError(userErrorText(failure));
                break;
            }
        }
    }
    // The slot is freed before the lists refresh and `changed` goes out, so listeners that ask
    // find no book downloading.
    downloadingBookId_ = 0;
    sync_.setTransfer(0, 0, 0);
    book.syncStatus = arrived ? QStringLiteral("both") : book.syncStatus;
    refreshAfterFileChanges({book});
    sync_.changeStatus(S::current().noTask());
    emit sync_.changed();
    co_return arrived;
}

// Brings one book's file into place and records it as "both". Errors and cancels leave as
// exceptions. The database is written last, so a failure at an earlier step leaves the stored
// status as it was and the book can be tried again.
QCoro::Task<> SyncBookDownloads::downloadBookContent(Book book, CancelToken token, Progress onProgress)
{
    const QString remote = SyncServiceController::bookFolderPath() + syncDownloadRemoteName(book);
    const QString folder = SyncFileNames::bookFolder();
    const bool comic = SyncFileNames::isComic(book.type);
    // A comic arrives as an archive beside its folder: book 42 is downloaded to `42.zip` and
    // unpacked into `42/`. Other books are downloaded straight to their final name.
    const QString local = comic ? folder + QString::number(book.bookId) + QStringLiteral(".zip") : syncDownloadLocalTarget(book);
    token.throwIfCancelled();
    QDir().mkpath(folder);
    // Downloaded beside the book and moved over it once whole: a dropped connection leaves
    // the earlier file as it was.
    const QString partial = local + QStringLiteral(".download");
    // Clears what an interrupted earlier download may have left under this name.
    QFile::remove(partial);
    // The local shared pointer keeps the service alive through the wait, even if the controller
    // drops its own meanwhile.
    const std::shared_ptr<CloudInterface> cloud = sync_.cloudService();
    std::exception_ptr failure;
    try {
        co_await cloud->downloadFile(remote, partial, token, onProgress);
        // A cancel that came as the last bytes arrived still counts, and the earlier file is not
        // touched.
        token.throwIfCancelled();
        // `QFile::rename` does not overwrite an existing file, so the old one has to go first.
        QFile::remove(local);
        if (!QFile::rename(partial, local)) {
            throw FileSystemError(QStringLiteral("Cannot move the downloaded book into place"), local);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Runs on both paths: after a failure it removes the partial file, and after a successful move
    // there is nothing left under that name.
    QFile::remove(partial);
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (comic) {
        const QString target = folder + QString::number(book.bookId) + QLatin1Char('/');
        QDir().mkpath(target);
        // An empty stored password means none, and the extractor is then given no password instead
        // of an empty one.
        const std::optional<QString> password =
            book.filePassword.isEmpty() ? std::nullopt : std::optional<QString>(book.filePassword);
        const ZipExtractionReport report = co_await LocalZipExtractor::extractToDirectory(local, target, password);
        // An incomplete report has to list at least one skipped entry, since the first one's name
        // goes into the message.
        if (!report.isComplete()) {
            // The archive stays for the next try, and the book stays "remote".
            throw FormatError(QStringLiteral("The downloaded comic could not be unpacked whole: ") + report.skipped.front().name);
        }
        QFile::remove(local);
    }
    // A cancel during unpacking stops here: the files already written stay on disk, but the book
    // is not recorded as downloaded.
    token.throwIfCancelled();
    QVariantMap status;
    status.insert(QStringLiteral("syncStatus"), QStringLiteral("both"));
    co_await SyncDownloadOps::updateData(book.bookId, status);
}

// ---- every remote book --------------------------------------------------------------------

QCoro::Task<> SyncBookDownloads::downloadAllRemoteBooks()
{
    QPointer<SyncServiceController> self(&sync_);
    UserNotice& notice = UserNotice::current();
    if (otherTaskRuns() || isDownloadingAll_) {
        notice.showToast(S::current().taskNotFinished());
        co_return;
    }
    isDownloadingAll_ = true;
    // No single book is meant by -1. It makes the tests for a non-zero id refuse other transfers
    // for as long as this one runs.
    downloadingBookId_ = -1;
    sync_.setTransferCancelToken(CancelToken());
    emit sync_.changed();
    // Shared between this coroutine and the download action, which adds each book that arrived. It
    // is read again after the loop, also when the loop ended in an error.
    auto downloaded = std::make_shared<QList<Book>>();
    std::exception_ptr failure;
    try {
        const bool ready = co_await connectForTransfer();
        if (!self) {
            co_return;
        }
        if (!ready) {
            notice.showToast(S::current().syncNotOpen());
        } else {
            const SqlRows rows = co_await SyncDownloadOps::getRemoteBooks();
            if (!self) {
                co_return;
            }
            const QList<Book> books = SyncFileNames::readableBooks(rows);
            if (books.isEmpty()) {
                notice.showToast(S::current().allBooksDownloaded());
            } else {
                sync_.beginParallelStage(S::current().bookDownloading(), static_cast<int>(books.size()));
                const CancelToken token = sync_.transferCancelToken();
                // Run for several books at once, up to `transferWorkers`. Each run gets its own
                // copy of the book, and `downloads` may be used just while `self` is alive.
                const LimitedConcurrency::Action<Book> download = [self, downloads = this, token, downloaded](Book book) -> QCoro::Task<> {
                    token.throwIfCancelled();
                    if (!self) {
                        co_return;
                    }
                    // The key names this book's entry in the parallel status, so begin, update and
                    // finish must all use the same one.
                    const QString key = QStringLiteral("book:") + QString::number(book.bookId);
                    self->beginParallelItem(key, S::current().bookDownloading() + QStringLiteral(" : ") + book.name);
                    const Progress progress = [self, key](qint64 done, qint64 total) {
                        if (self) {
                            self->updateParallelItem(key, done, total);
                        }
                    };
                    std::exception_ptr failed;
                    try {
                        co_await downloads->downloadBookContent(book, token, progress);
                        book.syncStatus = QStringLiteral("both");
                        // Reached after the database holds the new status, so the list names just
                        // the books that are complete.
                        downloaded->append(book);
                    } catch (...) {
                        failed = std::current_exception();
                    }
                    // The item is closed on success and failure alike; otherwise the status would
                    // go on showing a download that has ended.
                    if (self) {
                        self->finishParallelItem(key);
                    }
                    if (!failed) {
                        co_return;
                    }
                    // A book missing on the backend is reported and passed over by returning
                    // normally. Everything else is thrown on to `forEach`, and an error that is
                    // not a cancel first stops the other transfers and marks the service
                    // disconnected.
                    const CloudErrorKind kind = cloudErrorKind(failed);
                    if (kind == CloudErrorKind::notFound) {
                        UserNotice::current().showToast(S::current().bookNotExist());
                        co_return; // the others go on
                    }
                    if (kind != CloudErrorKind::cancelled && self) {
                        self->cancelTransfers();
                        self->markDisconnected();
                    }
                    std::rethrow_exception(failed);
                };
                co_await LimitedConcurrency::forEach<Book>(books, sync_.transferWorkers(), download, {}, token);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        if (cloudErrorKind(failure) == CloudErrorKind::cancelled) {
            notice.showToast(S::current().syncCancel());
        } else {
            notice.showError(userErrorText(failure));
        }
    }
    // Books that arrived before an error or a cancel are kept: if the third of five fails after
    // two were finished, those two are still refreshed.
    if (!downloaded->isEmpty()) {
        refreshAfterFileChanges(*downloaded);
    }
    // The stage and both busy marks are cleared before `changed` and `resumeAfterRelease`, so a
    // task started from there is not refused.
    sync_.clearParallelStage();
    isDownloadingAll_ = false;
    downloadingBookId_ = 0;
    sync_.changeStatus(S::current().noTask());
    emit sync_.changed();
    sync_.resumeAfterRelease();
}

// ---- covers -----------------------------------------------------------------------------

QCoro::Task<bool> SyncBookDownloads::redownloadCoverBody(Book book)
{
    QPointer<SyncServiceController> self(&sync_);
    UserNotice& notice = UserNotice::current();
    // Takes the same slot as a book download, with a new token, so a cover and a book cannot load
    // at the same time.
    const bool claimed = co_await claimBookTransfer(book.bookId, CancelToken());
    if (!self || !claimed) {
        co_return false;
    }
    bool arrived = false;
    std::exception_ptr failure;
    try {
        sync_.fileTransfers().deleteCover(book.bookId);
        co_await sync_.fileTransfers().downloadCover(book.md5, book.bookId, book.name, 1, 1);
        arrived = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return false;
    }
    // Done after a failure too, because the old cover was deleted before the download began and
    // the views must stop showing it.
    sync_.refreshChangedCoverImages();
    if (auto* library = ControllerRegistry::instance().tryFind<BookRoomPageController>()) {
        library->generateRecentWidgetList();
    }
    if (failure) {
        // A cancel leaves the connection open; every other failure here counts as a broken one.
        if (cloudErrorKind(failure) == CloudErrorKind::cancelled) {
            notice.showToast(S::current().syncCancel());
        } else {
            sync_.cancelTransfers();
            sync_.markDisconnected();
            notice.showError(userErrorText(failure));
        }
    }
    downloadingBookId_ = 0;
    sync_.changeStatus(S::current().noTask());
    emit sync_.changed();
    co_return arrived;
}

// ---- local deletion ---------------------------------------------------------------------

QCoro::Task<std::optional<bool>> SyncBookDownloads::remoteHoldsBookFile(Book book)
{
    // The answer has three values: true when the backend holds the file, false when it does not or
    // the sizes differ, and none when it could not be asked. Callers must not take none for false.
    const std::shared_ptr<CloudInterface> cloud = sync_.cloudService();
    if (!cloud) {
        co_return std::nullopt;
    }
    std::optional<CloudFileInfo> info;
    std::exception_ptr failure;
    try {
        info = co_await cloud->getFileInfo(SyncServiceController::bookFolderPath() + syncDownloadRemoteName(book));
    } catch (...) {
        failure = std::current_exception();
    }
    // "Not found" is a real answer, so it passes on with `info` empty and becomes false below.
    // Other errors leave the question open.
    if (failure && cloudErrorKind(failure) != CloudErrorKind::notFound) {
        debugLog(QStringLiteral("sync"), QStringLiteral("remote check of book %1: ").arg(book.bookId) + redactSecrets(errorText(failure)));
        co_return std::nullopt;
    }
    if (!info || info->isFolder) {
        co_return false;
    }
    // A comic is a folder here and one archive on the backend, so there are no two sizes to
    // compare and its presence has to do.
    if (SyncFileNames::isComic(book.type)) {
        co_return true;
    }
    const QFileInfo local(syncDownloadLocalTarget(book));
    // A remote file of 999 bytes beside a local one of 1000 gives false, which keeps the local
    // copy. A missing local file gives false as well.
    co_return local.isFile() && info->size == local.size();
}

QCoro::Task<std::optional<QString>> SyncBookDownloads::deleteLocalBookFile(Book book)
{
    QPointer<SyncServiceController> self(&sync_);
    // The result is the reason for a failure, so an empty optional means the file was deleted. An
    // empty string is returned when the controller went away during the remote check.
    QString reason;
    try {
        // The backend must hold the file before the only copy here goes.
        const std::optional<bool> held = co_await remoteHoldsBookFile(book);
        if (!self) {
            co_return QString();
        }
        if (!held) {
            throw StateError(S::current().connnectFailed());
        }
        if (!*held) {
            throw StateError(S::current().localFileNotOnServer());
        }
        // A speech session reading this very book is stopped, and its end awaited, before the file
        // goes.
        if (ReaderSpeechSessionController::hasActiveSession()
            && ReaderSpeechSessionController::instance().bookKey() == QStringLiteral("book:") + QString::number(book.bookId)) {
            co_await ReaderSpeechSessionController::instance().stop(false);
        }
        const QString target = syncDownloadLocalTarget(book);
        const QFileInfo info(target);
        // `exists` follows links and is false for one whose target is gone, so links are asked for
        // separately. Such a link resolves to an empty path and is refused below.
        if (info.exists() || info.isSymLink()) {
            // Never anything outside the documents folder, whatever a link or a row says.
            const QString documents = QFileInfo(AppPaths::documentsDir()).canonicalFilePath();
            const QString resolved = info.canonicalFilePath();
            // The slash is part of the comparison: with documents in `/a/docs`, a path in
            // `/a/docs-old` would pass a plain prefix test.
            if (documents.isEmpty() || resolved.isEmpty() || !resolved.startsWith(documents + QLatin1Char('/'))) {
                debugLog(QStringLiteral("sync"), QStringLiteral("not deleting a path outside the documents folder: ") + target);
                throw FileSystemError(QStringLiteral("The book's file lies outside the app's folder"), target);
            }
            sync_.fileTransfers().deleteBookFile(book.bookId, book.type);
        }
        // Written after the deletion, so a failed deletion leaves the stored status alone. A comic
        // whose folder is already gone also gets here and is set to "remote".
        QVariantMap status;
        status.insert(QStringLiteral("syncStatus"), QStringLiteral("remote"));
        co_await SyncDownloadOps::updateData(book.bookId, status);
        co_return std::nullopt;
    } catch (const StateError& error) {
        reason = error.message();
    } catch (const std::exception& error) {
        // These messages come from files, the database or the network, so secrets are removed
        // before the text is logged and shown.
        reason = redactSecrets(errorText(error));
    }
    // C++ does not allow `co_await` inside a catch block, which is why the reason is carried out
    // of the handlers to this point.
    co_await syncLog(QStringLiteral("deleteLocalFile"),
                             QStringLiteral("bookId=%1, type=%2, syncStatus=%3, error=").arg(book.bookId).arg(book.type, book.syncStatus)
                                 + reason);
    co_return reason;
}

QCoro::Task<> SyncBookDownloads::deleteLocalFile(Book book)
{
    QPointer<SyncServiceController> self(&sync_);
    const bool ready = co_await connectForTransfer();
    if (!self) {
        co_return;
    }
    if (!ready) {
        UserNotice::current().showToast(S::current().syncNotOpen());
        co_return;
    }
    // The book's copy here still has its old status; it is changed below once the deletion has
    // succeeded.
    const std::optional<QString> failed = co_await deleteLocalBookFile(book);
    if (!self) {
        co_return;
    }
    if (failed) {
        UserNotice::current().showToast(*failed);
        co_return;
    }
    book.syncStatus = QStringLiteral("remote");
    refreshAfterFileChanges({book});
}

QCoro::Task<LocalFileDeletion> SyncBookDownloads::deleteAllLocalFiles()
{
    QPointer<SyncServiceController> self(&sync_);
    if (otherTaskRuns() || isDownloadingAll_) {
        // Being busy is thrown to the caller here, not shown as a toast, because the result has no
        // value for "not started".
        throw StateError(S::current().taskNotFinished());
    }
    isDeletingLocalFiles_ = true;
    emit sync_.changed();
    LocalFileDeletion result;
    QList<Book> deleted;
    std::exception_ptr failure;
    try {
        const bool ready = co_await connectForTransfer();
        if (!ready) {
            throw StateError(S::current().syncNotOpen());
        }
        const SqlRows rows = co_await SyncDownloadOps::getSyncedLocalBooks();
        const QList<Book> books = SyncFileNames::readableBooks(rows);
        // Rows that could not be read as books count as failed from the start. With 10 rows of
        // which 8 are readable this begins at 2; one refused deletion then makes it 3 failed and 7
        // deleted.
        result.failed = static_cast<int>(rows.size() - books.size());
        for (Book book : books) {
            // The books go one after another, and one that fails is counted without stopping the
            // rest.
            const std::optional<QString> failed = co_await deleteLocalBookFile(book);
            if (!self) {
                co_return result;
            }
            if (failed) {
                ++result.failed;
            } else {
                book.syncStatus = QStringLiteral("remote");
                deleted.append(book);
            }
        }
    } catch (...) {
        // Held back until the busy mark is cleared and the books already deleted are refreshed;
        // thrown straight on, it would leave other transfers refused.
        failure = std::current_exception();
    }
    if (!self) {
        co_return result;
    }
    result.deleted = static_cast<int>(deleted.size());
    if (!deleted.isEmpty()) {
        refreshAfterFileChanges(deleted);
    }
    isDeletingLocalFiles_ = false;
    emit sync_.changed();
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return result;
}
