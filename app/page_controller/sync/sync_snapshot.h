#pragma once

#include "app/database_controller/sqlite_database.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

// The copy of the library a run compares, publishes and keeps as its record
// (`SyncDatabaseFiles::writeSnapshot`). Copying a large library writes and then hashes all
// of it, so a new copy is made only when the library may have changed since the copy at
// hand. SQLite's counters on the one live connection say so without reading a page: the
// rows it changed, the commits of any other connection, the schema's versions. Any change
// moves one of them; a count that moved with the content the same only costs a copy.
//
// Between runs, the record the last run kept (`SyncLastRecord`) is the copy at hand: it
// stands in while the counters are still those it was made at, and the run then writes no
// file of its own. The connection is part of the mark, so a library reopened or replaced
// (a restore) always gets a fresh copy.
class SyncSnapshot {
public:
    // The live library's counters at one moment, read before the copy is made: a write
    // landing between the two is in the copy and not in its mark, so the next look copies
    // again rather than miss it.
    struct Mark {
        std::weak_ptr<SqliteDatabase> connection;
        qint64 changes = 0;
        qint64 dataVersion = 0;
        qint64 schemaVersion = 0;
        qint64 userVersion = 0;

        static QCoro::Task<Mark> read();
        // The same live connection with the same counters.
        bool sameAs(const Mark& other) const;
    };
    // A file that holds the library as it was at `mark`, with its MD5 once taken, and the
    // file's size and time when it was made, so a file touched since does not stand in.
    struct Copy {
        QString path;
        Mark mark;
        QString md5;
        qint64 size = -1;
        QDateTime modified;

        bool fileUnchanged() const;
    };

    // `ownPath`: where the run writes a copy of its own.
    explicit SyncSnapshot(QString ownPath) : ownPath_(std::move(ownPath)) {}

    // Makes the copy hold the library as it is now: nothing when the counters have not
    // moved since the copy at hand (or since `standIn`, when there is none yet, while its
    // file is as it was), a new copy at the own path otherwise.
    QCoro::Task<> refresh(std::optional<Copy> standIn = std::nullopt);
    // The copy's file; empty before the first refresh.
    QString path() const { return current_ ? current_->path : QString(); }
    // Lower-case hexadecimal MD5 of the copy, hashed once per copy.
    QString md5();
    // Moves the run's copy to `target` (the old file there stays until the new one is
    // whole); nothing to move when the copy already is that file. The copy as it now is,
    // none when the move failed.
    std::optional<Copy> moveTo(const QString& target);
    // The run's own file goes; a record that stood in stays.
    void remove();

private:
    QString ownPath_;
    std::optional<Copy> current_;
};
