/*
 * Compares two library files and puts the difference into words. Each file is read through its own
 * connection into in-memory keys, and the first is closed before the second is opened, so the
 * comparison itself touches no database. Books are matched by id, while notes and bookmarks are
 * compared as whole keys, and the resulting counts are all the wording step needs.
 */
#include "app/page_controller/sync/sync_change_summary.h"

#include "app/database_controller/sqlite_database.h"
#include "app/generated/l10n.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>

namespace {

// Titles are named while there are at most this many.
constexpr int summaryNamedTitles = 3;

struct SummaryState {
    QHash<qint64, std::pair<QString, QString>> books; // id: title, progress
    QSet<QString> notes;
    QSet<QString> bookmarks;
};

QCoro::Task<SummaryState> summaryRead(QString path)
{
    SummaryState state;
    // A missing file gives an empty state, so nothing is opened at a path that holds no library.
    if (!QFileInfo(path).isFile()) {
        co_return state;
    }
    std::shared_ptr<SqliteDatabase> db = co_await SqliteDatabase::open(path);
    // A catch block cannot co_await, so the error is kept here until the connection is closed,
    // then thrown again.
    std::exception_ptr failure;
    try {
        const SqlRows books = co_await db->rawQuery(QStringLiteral("SELECT book_id, name, readPercent FROM Books"));
        for (const SqlRow& row : books) {
            state.books.insert(row.value(QStringLiteral("book_id")).toLongLong(),
                               {row.value(QStringLiteral("name")).toString(), row.value(QStringLiteral("readPercent")).toString()});
        }
        const SqlRows notes = co_await db->rawQuery(QStringLiteral("SELECT book_id, cfi, note FROM Annotations"));
        for (const SqlRow& row : notes) {
            // The separator keeps the fields apart: without it, book 1 with "2x" and book 12 with
            // "x" would both give the key "12x".
            state.notes.insert(row.value(QStringLiteral("book_id")).toString() + QLatin1Char('\x1f') + row.value(QStringLiteral("cfi")).toString()
                               + QLatin1Char('\x1f') + row.value(QStringLiteral("note")).toString());
        }
        const SqlRows marks = co_await db->rawQuery(QStringLiteral("SELECT book_id, bookmark_cfi FROM Bookmarks"));
        for (const SqlRow& row : marks) {
            state.bookmarks.insert(row.value(QStringLiteral("book_id")).toString() + QLatin1Char('\x1f')
                                   + row.value(QStringLiteral("bookmark_cfi")).toString());
        }
    } catch (...) {
        failure = std::current_exception();
    }
    co_await db->close();
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return state;
}

// Counts the keys found in just one of the sets: {1,2,3} against {2,3,4} gives 1 + 1 = 2.
qint64 summaryDifference(const QSet<QString>& a, const QSet<QString>& b)
{
    return (a - b).size() + (b - a).size();
}

} // namespace

QCoro::Task<SyncChangeCounts> SyncChangeSummary::since(QString recordPath, QString sidePath)
{
    const SummaryState before = co_await summaryRead(recordPath);
    const SummaryState now = co_await summaryRead(sidePath);
    SyncChangeCounts counts;
    for (auto it = now.books.cbegin(); it != now.books.cend(); ++it) {
        const auto was = before.books.constFind(it.key());
        if (was == before.books.cend()) {
            counts.added.append(it->first);
        } else if (was->second != it->second) {
            // Progress is compared as text for books present in both files; a changed title alone
            // is not counted.
            ++counts.positions;
        }
    }
    for (auto it = before.books.cbegin(); it != before.books.cend(); ++it) {
        if (!now.books.contains(it.key())) {
            counts.removed.append(it->first);
        }
    }
    // QHash has no fixed iteration order, so sorting keeps the titles in the same order from one
    // call to the next.
    counts.added.sort();
    counts.removed.sort();
    counts.notes = summaryDifference(before.notes, now.notes);
    counts.bookmarks = summaryDifference(before.bookmarks, now.bookmarks);
    co_return counts;
}

QString SyncChangeSummary::text(const SyncChangeCounts& counts)
{
    QString text = S::current().syncChangeSummary(counts.added.size(), counts.removed.size(), counts.notes, counts.bookmarks,
                                                  counts.positions);
    const QStringList named = counts.added + counts.removed;
    // Two added books and one removed make three titles, which are named, added ones first; a
    // fourth would leave the numbers alone.
    if (!named.isEmpty() && named.size() <= summaryNamedTitles) {
        text += QStringLiteral(" (") + named.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    return text;
}
