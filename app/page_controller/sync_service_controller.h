#pragma once

#include "app/model/book.h"
#include "platform/cancel_token.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

class CloudInterface;
class SmbService;

// The sync controller, registered once at start-up. Until sync lands no sync ever runs:
// requests are only counted, and there is nothing to recover. The backend of the chosen
// target is connected already, so that a wrong address or password shows at once.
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

    // The book whose file or cover is being transferred (0 for none) and how far it is.
    qint64 transferBookId() const { return transferBookId_; }
    qint64 transferProgress() const { return transferProgress_; }
    qint64 transferTotal() const { return transferTotal_; }
    // Backends report a running transfer here; listeners hear of every step.
    void reportTransfer(qint64 bookId, qint64 progress, qint64 total);
    void endTransfer() { reportTransfer(0, 0, 0); }

    // A run or a transfer is under way; the sync target may not change meanwhile.
    virtual bool isBusy() const { return false; }
    // Drops the current backend, then, while sync is on, connects the one of the settings'
    // effective type with its held credentials; false at once without an address. A
    // failure shows "Connection Failed" unless silent. With sync off: the previous state.
    virtual QCoro::Task<bool> initCloudService(bool silent = false);
    // Drops a deferred sync and cancels the transfer.
    virtual void stopSync();
    // Forgets the connected backend, so that the next sync sets it up again.
    void forgetBackend();
    bool isConnected() const { return connected_; }
    // The type whose backend is connected; empty when none is.
    const QString& connectedType() const { return connectedType_; }
    // The connected backend's connector; none when none is, or when its type has no
    // connector in this build yet.
    std::shared_ptr<CloudInterface> cloudService() const { return cloud_; }

signals:
    void changed();

private:
    QStringList requestedReasons_;
    bool connected_ = false;
    QString connectedType_;
    std::shared_ptr<SmbService> smb_;
    std::shared_ptr<CloudInterface> cloud_;
    int generation_ = 0;
    qint64 transferBookId_ = 0;
    qint64 transferProgress_ = 0;
    qint64 transferTotal_ = 0;
};
