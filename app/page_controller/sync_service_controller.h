#pragma once

#include "app/model/book.h"
#include "platform/cancel_token.h"

#include <QObject>
#include <QStringList>

#include <functional>

#include <qcoro/qcorotask.h>

// The sync controller, registered once at start-up. Until sync lands no sync is ever
// configured: requests are only counted, and there is nothing to recover.
class SyncServiceController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Restores the backup of an automatic sync that did not finish, when one is marked.
    static QCoro::Task<> recoverUnfinishedAutoSync();
    virtual QCoro::Task<> resumeSync();
    virtual QCoro::Task<> tryAutoSync(QString reason, bool bypassCooldown = false);

    // Downloads a book whose file is only on the sync backend and updates its row;
    // shows its own messages and never raises them; true once the file arrived. Without
    // a backend nothing is downloaded and the book stays remote.
    using DownloadProgress = std::function<void(qint64 received, qint64 total)>;
    virtual QCoro::Task<bool> downloadBook(Book book, CancelToken transferCancelToken, DownloadProgress onProgress);
    // Fetches the book's file, or its cover, from the backend again over the local copy;
    // as downloadBook, true once it arrived.
    virtual QCoro::Task<bool> redownloadBook(Book book);
    virtual QCoro::Task<bool> redownloadCover(Book book);
    // Deletes the local copy of a book that is also on the sync backend; without a
    // backend no book is on one, so there is nothing to delete.
    virtual QCoro::Task<> deleteLocalFile(Book book);

    // The reasons of the automatic syncs asked for, oldest first.
    const QStringList& requestedReasons() const { return requestedReasons_; }

private:
    QStringList requestedReasons_;
};
