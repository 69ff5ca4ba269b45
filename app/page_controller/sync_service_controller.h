#pragma once

#include <QObject>
#include <QStringList>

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

    // The reasons of the automatic syncs asked for, oldest first.
    const QStringList& requestedReasons() const { return requestedReasons_; }

private:
    QStringList requestedReasons_;
};
