#pragma once

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

// What one side's library changed since the last sync, counted against the record that
// run kept (sync_last_record.h): what a conflict answer would replace, in numbers.
struct SyncChangeCounts {
    QStringList added;   // titles of the books added
    QStringList removed; // titles of the books removed
    qint64 notes = 0;     // notes added, changed or removed
    qint64 bookmarks = 0; // bookmarks added or removed
    qint64 positions = 0; // books whose reading progress moved

    bool isEmpty() const { return added.isEmpty() && removed.isEmpty() && notes == 0 && bookmarks == 0 && positions == 0; }
};

class SyncChangeSummary {
public:
    // The changes of the library file `sidePath` against `recordPath`; without a record
    // everything in the side counts as added.
    static QCoro::Task<SyncChangeCounts> since(QString recordPath, QString sidePath);
    // In the user's words, with the titles of added and removed books while they are few.
    static QString text(const SyncChangeCounts& counts);
};
