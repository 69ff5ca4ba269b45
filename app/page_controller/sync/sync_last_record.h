#pragma once

#include "app/page_controller/sync/sync_snapshot.h"

#include <QSet>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

// What this library held when its last run ended well: a copy of the snapshot that run
// published or merged. A publication deletes a server file only when this copy names it
// and the library no longer does, so only what this device itself removed since goes.
// A device that never synced, or whose library merely lacks a book, deletes nothing.
class SyncLastRecord {
public:
    // "bookData_last_sync.db" in the documents folder.
    static QString path();
    // Keeps the snapshot a run ended with as the record: the run is done with it, so its
    // file moves there. A failed move only logs. The record as kept, which the next run's
    // snapshot stands on while the library is unchanged.
    static std::optional<SyncSnapshot::Copy> keep(SyncSnapshot& snapshot);
    // The server paths of the book files, covers, fonts and custom stream covers the
    // record names; empty when there is no record or it cannot be read.
    static QCoro::Task<QSet<QString>> serverPaths();
    // The same for any library file (the server's as downloaded).
    static QCoro::Task<QSet<QString>> serverPathsOf(QString databaseFile);
};
