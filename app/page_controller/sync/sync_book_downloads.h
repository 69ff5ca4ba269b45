#pragma once

#include "app/model/book.h"
#include "platform/cancel_token.h"

#include <QList>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class SyncServiceController;

// What deleting the local files of every synced book did.
struct LocalFileDeletion {
    int deleted = 0;
    int failed = 0;
};

// The files of synced books outside a run: one book's file or cover fetched on demand,
// every "remote" book at once, and the local copies freed again once the backend holds
// them. Each shows its own messages and keeps its own busy flag, which the controller
// reads to keep these tasks and the runs apart; the backend, the cancel token and the
// progress board are the controller's.
class SyncBookDownloads {
public:
    explicit SyncBookDownloads(SyncServiceController& sync) : sync_(sync) {}

    using Progress = std::function<void(qint64 received, qint64 total)>;
    enum class Kind { download, redownload, cover };
    // One book's transfer, kept apart from every other task; true once the file arrived.
    QCoro::Task<bool> transferBook(Kind kind, Book book, CancelToken token, Progress onProgress);
    // Every "remote" book, up to the controller's workers at once.
    QCoro::Task<> downloadAllRemoteBooks();
    QCoro::Task<> deleteLocalFile(Book book);
    // StateError "Task Not Finished" while another task runs.
    QCoro::Task<LocalFileDeletion> deleteAllLocalFiles();

    // The book being downloaded; -1 while every remote book is; 0 for none.
    qint64 downloadingBookId() const { return downloadingBookId_; }
    bool isDownloadingAll() const { return isDownloadingAll_; }
    bool isDeletingLocalFiles() const { return isDeletingLocalFiles_; }
    // A transfer of one book (its file or its cover) holds the controller.
    bool isTransferring() const { return isTransferring_; }

private:
    bool otherTaskRuns() const;
    // Connects when sync is on and the backend is not; false without a backend.
    QCoro::Task<bool> connectForTransfer();
    // Connects and marks the book as the one in transfer; false (with its toast) when busy
    // or not connected.
    QCoro::Task<bool> claimBookTransfer(qint64 bookId, CancelToken token);
    QCoro::Task<bool> downloadBookBody(Book book, CancelToken token, Progress onProgress, bool redownload);
    QCoro::Task<> downloadBookContent(Book book, CancelToken token, Progress onProgress);
    QCoro::Task<bool> redownloadCoverBody(Book book);
    // Whether the backend holds the book's file (with the local size unless a comic);
    // none when it could not be asked.
    QCoro::Task<std::optional<bool>> remoteHoldsBookFile(Book book);
    // None once the file is gone and the row is "remote"; the reason otherwise.
    QCoro::Task<std::optional<QString>> deleteLocalBookFile(Book book);
    void refreshAfterFileChanges(const QList<Book>& books);

    SyncServiceController& sync_;
    qint64 downloadingBookId_ = 0;
    bool isDownloadingAll_ = false;
    bool isDeletingLocalFiles_ = false;
    bool isTransferring_ = false;
};
