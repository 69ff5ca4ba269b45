#pragma once

#include "app/model/stream_book.h"
#include "app/page_controller/sync/sync_database_files.h"
#include "app/page_controller/sync/sync_phase.h"
#include "app/page_controller/sync/sync_run_result.h"
#include "app/page_controller/sync/sync_snapshot.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <exception>
#include <optional>

#include <qcoro/qcorotask.h>

class SyncServiceController;

// One sync run, from the snapshot of this library to the clean-up. The controller admits
// it (nothing busy, a backend connected) and hands it over; the run goes through its
// phases (sync_phase.h), reports its own failure (log, message) and ends in a result.
//
// A failure of one book's upload is recorded and the run goes on; any other failure ends
// the run. What the run undoes follows from its phase: before merging nothing of this
// library changed, from merging on the crash guard's backup goes back until the merge
// committed.
class SyncRun {
public:
    SyncRun(SyncServiceController& sync, bool automatic, QString reason);

    QCoro::Task<SyncRunResult> run();

private:
    // Sets the status text, writes the log line and calls the test hook of the phase.
    QCoro::Task<> enter(SyncPhase phase);
    // The phases of one attempt, in order; false when the run stopped before its end (a
    // book opened, the conflict question unanswered).
    QCoro::Task<bool> attempt();
    // Each phase's work; a false stops the phases that follow.
    QCoro::Task<bool> prepare();     // false: a book is open
    QCoro::Task<bool> readBackend(); // false: the server has no database yet
    QCoro::Task<bool> downloadBackend();
    // What this device now holds of the server's database, and then the revision it was
    // read or written at, where the store gives one: an unchanged revision at the next run
    // means an unchanged database.
    QCoro::Task<> recordBackend(QString md5);
    QCoro::Task<> recordRevision();
    QCoro::Task<bool> compare();     // false: neither side changed, only files move
    // The crash guard's backup, taken once the library is about to change.
    QCoro::Task<> guardLibrary();
    QCoro::Task<bool> ask();         // false: no answer
    QCoro::Task<> merge();
    QCoro::Task<> mergeFirstUpload();
    // The server's library cannot be read: kept aside under a dated name when the user
    // lets this library take its place (false: the run goes on as for an empty server);
    // otherwise the run fails, with the server's file left as it is.
    QCoro::Task<bool> setDamagedAside(QString damage);
    // This app's staging uploads that an interrupted run left on the server, a day old.
    QCoro::Task<> removeStaleStaging();
    // The rows of `onlyInLocal` a merge from local may act on: books of this library
    // whose files are neither here nor on the server stay unless the user removes them.
    QCoro::Task<SqlRows> booksTheMergeMayRemove(SqlRows onlyInLocal);
    QCoro::Task<> transferFiles();
    QCoro::Task<> publish();
    QCoro::Task<> cleanUp(bool restore);
    // The conflict question got no answer: the run ends with nothing changed or said.
    QCoro::Task<> abandon();
    // A run failure: logged, and said to the user of a manual run; a server library of a
    // version this one refuses is said as "sync failed" only.
    QCoro::Task<> reportFailure(std::exception_ptr failure, bool versionRefused);
    // Uploads `localFile` (of MD5 `md5`) under a staging name and publishes it as the
    // server's database, unless someone published since this run read it.
    QCoro::Task<> publishDatabase(QString localFile, QString md5);
    // How the server's "book.db" looks now: "absent", "rev:...", "stat:size|time" or
    // "md5:..." (downloaded for that only when allowed; empty otherwise).
    QCoro::Task<QString> remoteFingerprint(bool allowDownload);
    QCoro::Task<> releaseCrashGuard();
    // A cancelled token (Cancel Sync, sync switched off, the platform) ends the run here.
    void checkCancelled() const;
    void startOver();

    SyncServiceController& sync_;
    QPointer<SyncServiceController> alive_;
    const bool automatic_;
    const QString reason_;
    SyncRunResult result_;
    // The phase of this attempt; a refused publication starts another from reading the
    // server again.
    SyncPhase phase_ = SyncPhase::preparing;
    bool touchedLibrary_ = false; // some attempt reached merging
    bool guardHeld_ = false;
    QString localPath_;
    // This library as the run compares and publishes it.
    SyncSnapshot snapshot_;
    QString cloudPath_; // empty until the server's database was downloaded
    // The server's database as downloaded, before any upgrade: kept beside the one a
    // publication puts in its place.
    QString previousPath_;
    std::optional<QString> backendMd5_;
    bool upgraded_ = false;
    bool localChanged_ = false;
    bool backendChanged_ = false;
    // Never synced and without a book: it takes the server's library without a question.
    bool newEmptyDevice_ = false;
    // How the server's "book.db" looked when this attempt read it.
    QString fingerprint_;
    SyncDatabaseFiles::Comparison comparison_;
    QList<StreamBook> coverRows_;
    // Server files to delete once the published database no longer names them.
    QStringList pendingCloudDeletions_;
};
