#pragma once

#include "app/database_controller/sql_executor.h"
#include "app/model/reading_list_scope.h"

#include <QList>
#include <QString>
#include <QVariant>

// Every list's member count, kept in temporary tables of the library's own connection and
// brought up to date by what changed: stepping every member of every list is most of a
// reload (400,000 steps at 200 lists of 2,000), while a change touches a list or two.
//
// Temporary triggers note each list whose members this connection inserts, deletes or
// moves (cascades and the scope triggers included; a rolled-back write takes its note
// with it), and only those lists are counted again. A commit of another connection is
// seen by its data_version and counts every list again, as does a connection on which the
// triggers were missing. Nothing here is stored in the library file.
struct ReadingListMemberCounts {
    // The statements that bring the scope's counts up to date, to run in one request (no
    // other statement of the connection comes between them). `version` is the connection's
    // data_version read before them (`DatabaseChangeStamp`). The last is a query whose one
    // row is the change stamp the counts belong to, in `DatabaseChangeStamp`'s form, with
    // that version: a commit of another connection after it makes the next stamp differ.
    static QList<SqlStatement> refresh(const ReadingListScope& scope, const QVariant& version);
    // The kept counts of the scope's lists: `list_id`, `n` (a list may have no row: no members).
    static QString countTable(const ReadingListScope& scope);
};
