/*
 * Fills a list of books with a note count for each, from one query that the constructor starts.
 * The view is usable, and empty, until that query returns; then the books and their count texts
 * are handed over together and `loaded` is emitted.
 */
#include "app/ui/library/library_notes_page.h"

#include "app/database_controller/database_controller.h"
#include "app/database_controller/sqlite_database.h"
#include "app/generated/l10n.h"
#include "platform/background_task.h"

#include <QPointer>

LibraryNotesPage::LibraryNotesPage(QString documentsPath, std::optional<qint64> mountId, bool privacyMode,
                                   QWidget* parent)
    : BookLinesView(std::move(documentsPath), S::texts().notesEmpty(), parent), mountId_(mountId),
      privacyMode_(privacyMode)
{
    setObjectName(QStringLiteral("libraryNotesPage"));
    setTitle(S::texts().notesManagement());
    launchDetached(load(), QStringLiteral("notes"));
}

QCoro::Task<> LibraryNotesPage::load()
{
    // The page can be closed while the query runs, so members are not touched after the await
    // until this pointer has been checked.
    QPointer<LibraryNotesPage> self(this);
    // A mount's books keep their notes with the mount; its page lists none of the local ones.
    SqlRows rows;
    if (!mountId_) {
        auto db = co_await DatabaseController::instance().database();
        // The inner join leaves out books without annotations, so no count is ever 0.
        rows = co_await db->rawQuery(
            QStringLiteral("SELECT b.*, COUNT(a.annotation_id) AS note_count FROM Books b "
                           "JOIN Annotations a ON a.book_id = b.book_id WHERE b.isPrivate = ? "
                           "GROUP BY b.book_id ORDER BY b.name COLLATE NOCASE, b.book_id"),
            sqlArgs(privacyMode_ ? 1 : 0));
    }
    if (!self) {
        co_return;
    }
    QList<Book> books;
    QStringList counts;
    // The two lists are matched by position, so each row must add exactly one entry to both.
    for (const QVariantMap& row : rows) {
        books.append(Book::fromMap(row));
        counts.append(S::texts().notesCount(row.value(QStringLiteral("note_count")).toLongLong()));
    }
    setBooks(books, counts);
    // Also emitted for a mount, after two empty lists were set.
    emit loaded();
}
