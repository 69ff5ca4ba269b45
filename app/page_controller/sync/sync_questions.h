#pragma once

#include "app/page_controller/sync/sync_change_summary.h"
#include "app/page_controller/sync/sync_phase.h"
#include "app/service/user_notice.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

#include <qcoro/qcorotask.h>

class SyncServiceController;

// What a sync run asks the user: whether the server's library, written by an older or a
// newer version, may be upgraded or must be left, and how the two libraries come
// together when the server's side changed. A question needs the window: an automatic run
// in the background is kept for the foreground and stops here; "Cancel Sync" closes an
// open question.
class SyncQuestions {
public:
    explicit SyncQuestions(SyncServiceController& sync) : sync_(sync) {}

    // True once the copy was upgraded in place, false when it is current. A newer copy
    // raises AppVersionTooLow, an older one the user did not let us upgrade CloudNotUpdate.
    QCoro::Task<bool> checkUpdate(QString cloudPath);
    // The conflict rule: the stored choice, or the "Data Conflict" question. None when the
    // question got no answer (dismissed, cancelled, or no window to ask on).
    // `local` and `server` are what each side changed since the last sync, when known.
    QCoro::Task<std::optional<SyncMergeKind>> resolveConflict(QString lastSyncTime, std::optional<SyncChangeCounts> local = {},
                                                              std::optional<SyncChangeCounts> server = {});
    // Books of this library whose files are neither here nor on this server (they came
    // from another server): true only when the user, told their number and titles, asks
    // to remove them. They stay otherwise, as not downloaded.
    QCoro::Task<bool> removeBooksNotOnServer(QStringList titles);
    // The server's library cannot be read: true when the user lets this device's library
    // take its place (the damaged file is kept aside under `keptName`).
    QCoro::Task<bool> publishOverDamaged(QString reason, QString keptName);
    // "Cover Cloud" answers "fromLocal", "Cover Local" "fromCloud".
    // Each answer says what it replaces: "Cover Cloud" the server's changes, "Cover Local"
    // this device's (or that it has none).
    static UserNotice::Question conflictQuestion(const QString& lastSyncTime, const std::optional<SyncChangeCounts>& local = {},
                                                 const std::optional<SyncChangeCounts>& server = {});
    static UserNotice::Question booksNotOnServerQuestion(const QStringList& titles);
    static UserNotice::Question damagedServerQuestion(const QString& reason, const QString& keptName);

private:
    QCoro::Task<QVariant> show(QString title, QString text, QList<UserNotice::Answer> answers);

    SyncServiceController& sync_;
};
