#pragma once

#include "app/database_controller/sql_executor.h"

#include <QHash>
#include <QSet>

class SqliteTransaction;

// The reading lists of a merge from the sync backend: lists of local books are replaced
// whole; lists of synced stream libraries are replaced with their library ids mapped to
// this device's and their stream book ids moved past the local-folder books; lists of
// local-folder libraries stay.
class ReadingListSync {
public:
    // Writes in a savepoint of the merge's transaction: on a failure ("Missing or
    // local-only reading list library mapping", "Missing reading list mapping", a
    // conflicting row) the local lists stay as they were and the error goes on.
    static QCoro::Task<> importFromCloud(QHash<qint64, qint64> mapping, QSet<qint64> localOnlyIds, SqlExecutor& cloud,
                                         qint64 streamBookOffset, SqliteTransaction& local);
};
