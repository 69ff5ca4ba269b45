/*
 * Writes a book's own style on the shared connection and hands the theme reads on to
 * `SettingsTableOperations`, which owns their SQL. Neither update looks at the number of changed
 * rows, so an id without a row ends quietly.
 */
#include "app/database_controller/library_main_controller_database.h"

#include "app/database_controller/database_controller.h"
#include "app/database_controller/settings_table_operations.h"
#include "platform/tarvo_error.h"

QCoro::Task<> LibraryMainControllerDatabase::updateBookStyle(qint64 bookId, std::optional<QString> styleJson)
{
    auto db = co_await DatabaseController::instance().database();
    // No style is bound as a null QVariant, so the column goes back to NULL. The values follow the
    // order of the placeholders: style, then id.
    const QVariantList arguments = {styleJson ? QVariant(*styleJson) : QVariant(), bookId};
    co_await db->rawUpdate(QStringLiteral("UPDATE Books SET bookStyle = ? WHERE book_id = ?"), arguments);
}

QCoro::Task<> LibraryMainControllerDatabase::updateStreamBook(qint64 streamBookId, QVariantMap columns)
{
    // Only the style column is written from here; the stream library owns the others.
    if (columns.size() != 1 || !columns.contains(QStringLiteral("bookStyle"))) {
        // Thrown before the database is awaited: an empty map, another column or a second one
        // writes nothing.
        throw ArgumentError(QStringLiteral("Only bookStyle is written to a stream book here"));
    }
    auto db = co_await DatabaseController::instance().database();
    const QVariantList arguments = {columns.value(QStringLiteral("bookStyle")), streamBookId};
    co_await db->rawUpdate(QStringLiteral("UPDATE StreamBooks SET bookStyle = ? WHERE stream_book_id = ?"), arguments);
}

QCoro::Task<QList<AppColorTheme>> LibraryMainControllerDatabase::queryAppColorThemes()
{
    co_return co_await SettingsTableOperations::queryAppColorThemes();
}

QCoro::Task<QStringList> LibraryMainControllerDatabase::queryAppColorThemeIds()
{
    co_return co_await SettingsTableOperations::queryAppColorThemeIds();
}
