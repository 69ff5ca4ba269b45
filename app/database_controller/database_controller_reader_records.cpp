// The reader's records among the local library operations: themes, style presets,
// annotations, bookmarks, reading time, passwords, recognition rules and library notes.
#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/database_controller/database_table_schema.h"
#include "app/database_controller/sqlite_transaction.h"
#include "platform/tarvo_error.h"

using Ops = DatabaseControllerLocalLibraryOperations;

namespace {

// Every operation asks the controller for the handle anew and keeps none. If the database can't be
// had, the exception passes through to the caller, as nothing here catches it.
QCoro::Task<std::shared_ptr<SqliteDatabase>> connection()
{
    co_return co_await DatabaseController::instance().database();
}

// The parameters are taken by value because the coroutine may suspend before it uses them; its
// frame then owns the copies. With the defaults left in place it reads a whole table, as
// queryAllThemes does.
QCoro::Task<SqlRows> rowsOf(QString table, QString where = {}, QVariantList arguments = {}, QString orderBy = {},
                            std::optional<int> limit = std::nullopt)
{
    auto db = co_await connection();
    co_return co_await db->query(table, where, arguments, orderBy, limit);
}

QCoro::Task<qint64> insertInto(QString table, SqlValues values, ConflictAlgorithm conflict = ConflictAlgorithm::none)
{
    auto db = co_await connection();
    co_return co_await db->insert(table, values, conflict);
}

// The filter has no default here or in deleteFrom, unlike in rowsOf, so a caller cannot change or
// delete a whole table by leaving an argument out.
QCoro::Task<void> updateIn(QString table, SqlValues values, QString where, QVariantList arguments)
{
    auto db = co_await connection();
    co_await db->update(table, values, where, arguments);
}

QCoro::Task<void> deleteFrom(QString table, QString where, QVariantList arguments)
{
    auto db = co_await connection();
    co_await db->deleteRows(table, where, arguments);
}

// The series column that links a preset of this reader type.
QString presetColumn(const QString& readerType)
{
    // The answer is spliced into SQL text, since a column name cannot be bound as a parameter.
    // Only these three words get through: "novel" gives "novel_style_preset_id", while anything
    // else throws before a statement is built.
    if (readerType == QStringLiteral("novel") || readerType == QStringLiteral("comic") || readerType == QStringLiteral("pdf")) {
        return readerType + QStringLiteral("_style_preset_id");
    }
    throw ArgumentError(QStringLiteral("Unknown reader type: ") + readerType);
}

// Both tables have series_id and the same three preset columns, so one statement text serves
// either of them once the name is put in.
QString seriesTable(bool isStream)
{
    return isStream ? QStringLiteral("StreamSeries") : QStringLiteral("Series");
}

// Clears the preset from both series tables and all three link columns, six updates in all, and
// then deletes the preset row. It must run inside one transaction, or a failure halfway could
// leave some series unlinked while the preset is still there.
QCoro::Task<void> unlinkPreset(SqliteTransaction& txn, qint64 presetId)
{
    for (const QString& table : sqlNames("Series", "StreamSeries")) {
        for (const QString& column : sqlNames("novel_style_preset_id", "comic_style_preset_id", "pdf_style_preset_id")) {
            co_await txn.rawUpdate(QStringLiteral("UPDATE ") + table + QStringLiteral(" SET ") + column
                                       + QStringLiteral(" = NULL WHERE ") + column + QStringLiteral(" = ?"),
                                   sqlArgs(presetId));
        }
    }
    co_await txn.deleteRows(QStringLiteral("StylePresets"), QStringLiteral("preset_id = ?"), sqlArgs(presetId));
}

// Sets a link of this series to NULL when no preset has that id together with the reader type of
// the column. For example, a comic link to preset 12 is cleared if 12 was deleted, and also if 12
// is a novel preset.
QCoro::Task<void> dropStalePresetLinks(SqliteTransaction& txn, qint64 seriesId, bool isStream)
{
    for (const QString& type : sqlNames("novel", "comic", "pdf")) {
        const QString column = presetColumn(type);
        // The subquery names the series table in full before the column, which ties it to the row
        // being updated. The arguments follow the order of the question marks: the series id
        // first, then the reader type.
        co_await txn.rawUpdate(QStringLiteral("UPDATE ") + seriesTable(isStream) + QStringLiteral(" SET ") + column
                                   + QStringLiteral(" = NULL WHERE series_id = ? AND ") + column
                                   + QStringLiteral(" IS NOT NULL AND NOT EXISTS (SELECT 1 FROM StylePresets p WHERE "
                                                    "p.preset_id = ")
                                   + seriesTable(isStream) + QLatin1Char('.') + column
                                   + QStringLiteral(" AND p.reader_type = ?)"),
                               sqlArgs(seriesId, type));
    }
}

// A rule row from a map: only columns of the rules table are accepted.
SqlValues ruleValues(const QVariantMap& rule)
{
    // The keys of the map become column names in the statement, where they cannot be bound, so
    // this check has to come before the conversion.
    requireDatabaseColumns(QStringLiteral("RecognitionRegexRules"), rule.keys());
    return sqlValuesFromMap(rule);
}

// The SQL fragments that let one query text serve local and mounted books. The strings are fixed
// literals spliced into the text; the filter holds exactly one question mark, and filterValue is
// the value bound to it.
struct NotesSource {
    QString books;
    QString notes;
    QString id;
    QString filter;
    QVariant filterValue;
};

NotesSource notesSource(bool isPrivate, std::optional<qint64> mountId)
{
    // A mount id takes precedence, and isPrivate is then ignored. The test is for presence, so a
    // mount id of 0 still selects the stream tables.
    if (mountId) {
        return {QStringLiteral("StreamBooks"), QStringLiteral("StreamAnnotations"), QStringLiteral("stream_book_id"),
                QStringLiteral("b.mount_id = ?"), *mountId};
    }
    // Local notes are limited to books in the 'default' state, so notes of a book in any other
    // state stay in the table but are not listed.
    return {QStringLiteral("Books"), QStringLiteral("Annotations"), QStringLiteral("book_id"),
            QStringLiteral("b.isPrivate = ? AND b.state = 'default'"), isPrivate ? 1 : 0};
}

} // namespace

QCoro::Task<SqlRows> Ops::queryAllThemes()
{
    co_return co_await rowsOf(QStringLiteral("Themes"));
}

QCoro::Task<SqlRows> Ops::queryTheme(QString uniqueId)
{
    co_return co_await rowsOf(QStringLiteral("Themes"), QStringLiteral("uniqueId = ?"), sqlArgs(uniqueId));
}

QCoro::Task<void> Ops::insertTheme(QString uniqueId, QString bgColor, QString fontColor, QString fontOpacity,
                                   QString backgroundImage, QString pageTexture, QString backgroundImageTransparency)
{
    const SqlValues values{{QStringLiteral("uniqueId"), uniqueId},
                           {QStringLiteral("bgColor"), bgColor},
                           {QStringLiteral("fontColor"), fontColor},
                           {QStringLiteral("fontOpacity"), fontOpacity},
                           {QStringLiteral("backgroundImage"), backgroundImage},
                           {QStringLiteral("backgroundImageTransparency"), backgroundImageTransparency},
                           {QStringLiteral("pageTexture"), pageTexture}};
    // Replacing deletes a row that conflicts on a unique key and writes a new one. Columns not
    // listed above, such as isDefault, then take the table's default instead of keeping their old
    // value.
    co_await insertInto(QStringLiteral("Themes"), values, ConflictAlgorithm::replace);
}

QCoro::Task<void> Ops::updateThemes(QString uniqueId, QString bgColor, QString fontColor, QString fontOpacity,
                                    std::optional<QString> backgroundImage, QString pageTexture,
                                    std::optional<QString> backgroundImageTransparency)
{
    // Any edit clears the default mark, even one that writes the same colours again.
    SqlValues values{{QStringLiteral("isDefault"), 0},
                     {QStringLiteral("bgColor"), bgColor},
                     {QStringLiteral("fontColor"), fontColor},
                     {QStringLiteral("fontOpacity"), fontOpacity},
                     {QStringLiteral("pageTexture"), pageTexture}};
    // An absent value keeps what is stored, while an empty string overwrites it. The page texture
    // has no such choice and is written on each call.
    if (backgroundImage) {
        values.append({QStringLiteral("backgroundImage"), *backgroundImage});
    }
    if (backgroundImageTransparency) {
        values.append({QStringLiteral("backgroundImageTransparency"), *backgroundImageTransparency});
    }
    co_await updateIn(QStringLiteral("Themes"), values, QStringLiteral("uniqueId = ?"), sqlArgs(uniqueId));
}

// The last remaining theme is never deleted: with two themes the count is 2 and the delete goes
// through, with one it matches nothing. The caller gets no answer telling which of these happened.
QCoro::Task<void> Ops::deleteTheme(QString uniqueId)
{
    auto db = co_await connection();
    // One statement, so the count and the delete cannot be split by another writer.
    co_await db->rawUpdate(QStringLiteral("DELETE FROM Themes WHERE uniqueId = ? AND (SELECT COUNT(*) FROM Themes) > 1"),
                           sqlArgs(uniqueId));
}

QCoro::Task<SqlRows> Ops::queryStylePresets(QString readerType)
{
    co_return co_await rowsOf(QStringLiteral("StylePresets"), QStringLiteral("reader_type = ?"), sqlArgs(readerType),
                              QStringLiteral("preset_id DESC"));
}

// Both the id and the reader type must match, so the id of a preset made for another reader type
// gives no rows.
QCoro::Task<SqlRows> Ops::queryStylePreset(qint64 presetId, QString readerType)
{
    co_return co_await rowsOf(QStringLiteral("StylePresets"), QStringLiteral("preset_id = ? AND reader_type = ?"),
                              sqlArgs(presetId, readerType), {}, 1);
}

QCoro::Task<void> Ops::insertStylePreset(QString name, QString readerType, QString styleData)
{
    const SqlValues values{{QStringLiteral("name"), name},
                           {QStringLiteral("reader_type"), readerType},
                           {QStringLiteral("style_data"), styleData}};
    co_await insertInto(QStringLiteral("StylePresets"), values);
}

// This and updateStylePresetName write one column each, so saving a style cannot undo a rename,
// nor the other way round.
QCoro::Task<void> Ops::updateStylePreset(qint64 presetId, QString styleData)
{
    const SqlValues values{{QStringLiteral("style_data"), styleData}};
    co_await updateIn(QStringLiteral("StylePresets"), values, QStringLiteral("preset_id = ?"), sqlArgs(presetId));
}

QCoro::Task<void> Ops::updateStylePresetName(qint64 presetId, QString name)
{
    const SqlValues values{{QStringLiteral("name"), name}};
    co_await updateIn(QStringLiteral("StylePresets"), values, QStringLiteral("preset_id = ?"), sqlArgs(presetId));
}

QCoro::Task<void> Ops::deleteStylePreset(qint64 presetId)
{
    auto db = co_await connection();
    // The lambda may capture by reference because this coroutine, which owns presetId, stays
    // suspended until the transaction has ended. unlinkPreset takes its own copy of the id.
    co_await db->transaction<void>([&](SqliteTransaction& txn) { return unlinkPreset(txn, presetId); });
}

// The join finds nothing when the series does not exist, has no link, or links to a preset that is
// gone or belongs to another reader type. All of these answer nullopt, as does NULL style data; an
// empty string counts as a value. An unknown reader type throws from presetColumn.
QCoro::Task<std::optional<QString>> Ops::querySeriesStylePresetData(qint64 seriesId, QString readerType, bool isStream)
{
    auto db = co_await connection();
    const SqlRows rows = co_await db->rawQuery(
        QStringLiteral("SELECT p.style_data FROM ") + seriesTable(isStream) + QStringLiteral(" s JOIN StylePresets p ON "
                                                                                             "p.preset_id = s.")
            + presetColumn(readerType) + QStringLiteral(" AND p.reader_type = ? WHERE s.series_id = ? LIMIT 1"),
        sqlArgs(readerType, seriesId));
    if (rows.isEmpty() || rows.front().value(QStringLiteral("style_data")).isNull()) {
        co_return std::nullopt;
    }
    co_return rows.front().value(QStringLiteral("style_data")).toString();
}

QCoro::Task<void> Ops::updateSeriesStylePreset(qint64 seriesId, QString readerType, std::optional<qint64> presetId,
                                               bool isStream)
{
    // No preset id means a null QVariant, which writes NULL and removes the link. The id is stored
    // as given; a link to a preset of another type reads as no preset in
    // querySeriesStylePresetData and is cleared by cleanSeriesStylePresetIds.
    const SqlValues values{{presetColumn(readerType), presetId ? QVariant(*presetId) : QVariant()}};
    co_await updateIn(seriesTable(isStream), values, QStringLiteral("series_id = ?"), sqlArgs(seriesId));
}

QCoro::Task<void> Ops::cleanSeriesStylePresetIds(qint64 seriesId, bool isStream)
{
    auto db = co_await connection();
    co_await db->transaction<void>(
        [&](SqliteTransaction& txn) { return dropStalePresetLinks(txn, seriesId, isStream); });
}

QCoro::Task<SqlRows> Ops::queryAllAnnotations(qint64 bookId)
{
    co_return co_await rowsOf(QStringLiteral("Annotations"), QStringLiteral("book_id = ?"), sqlArgs(bookId));
}

QCoro::Task<SqlRows> Ops::queryAnnotationByCfi(qint64 bookId, QString cfi)
{
    co_return co_await rowsOf(QStringLiteral("Annotations"), QStringLiteral("book_id = ? AND cfi = ?"), sqlArgs(bookId, cfi));
}

// Answers the id of the row just written. The values carry no annotation_id, so after a
// replacement the caller should use this answer and not count on an earlier id.
QCoro::Task<qint64> Ops::insertAnnotation(qint64 bookId, QString cfi, QString type, QString color, QString description,
                                          double percent, QString note, QString title)
{
    const SqlValues values{{QStringLiteral("book_id"), bookId},  {QStringLiteral("cfi"), cfi},
                           {QStringLiteral("type"), type},       {QStringLiteral("color"), color},
                           {QStringLiteral("description"), description}, {QStringLiteral("note"), note},
                           {QStringLiteral("title"), title},     {QStringLiteral("percent"), percent}};
    co_return co_await insertInto(QStringLiteral("Annotations"), values, ConflictAlgorithm::replace);
}

// Only the look and the texts change. The book, cfi, percent and title keep the values set by
// insertAnnotation.
QCoro::Task<void> Ops::updateAnnotation(qint64 annotationId, QString type, QString color, QString description, QString note)
{
    const SqlValues values{{QStringLiteral("type"), type},
                           {QStringLiteral("color"), color},
                           {QStringLiteral("description"), description},
                           {QStringLiteral("note"), note}};
    co_await updateIn(QStringLiteral("Annotations"), values, QStringLiteral("annotation_id = ?"), sqlArgs(annotationId));
}

QCoro::Task<void> Ops::deleteAnnotations(qint64 annotationId)
{
    co_await deleteFrom(QStringLiteral("Annotations"), QStringLiteral("annotation_id = ?"), sqlArgs(annotationId));
}

QCoro::Task<void> Ops::insertBookmark(QString cfi, qint64 bookId, QString describe, QString title, double percent)
{
    const SqlValues values{{QStringLiteral("bookmark_cfi"), cfi},
                           {QStringLiteral("book_id"), bookId},
                           {QStringLiteral("percent"), percent},
                           {QStringLiteral("describe"), describe},
                           {QStringLiteral("title"), title}};
    co_await insertInto(QStringLiteral("Bookmarks"), values, ConflictAlgorithm::replace);
}

QCoro::Task<SqlRows> Ops::queryBookmark(qint64 bookId)
{
    co_return co_await rowsOf(QStringLiteral("Bookmarks"), QStringLiteral("book_id = ?"), sqlArgs(bookId));
}

QCoro::Task<void> Ops::deleteBookmark(qint64 bookId, QString cfi)
{
    // The cfi alone is not enough, because two books can hold a bookmark at the same cfi.
    co_await deleteFrom(QStringLiteral("Bookmarks"), QStringLiteral("book_id = ? AND bookmark_cfi = ?"), sqlArgs(bookId, cfi));
}

QCoro::Task<SqlRows> Ops::queryAllReadTime()
{
    co_return co_await rowsOf(QStringLiteral("ReadTime"));
}

QCoro::Task<SqlRows> Ops::queryReadTime(QString date)
{
    co_return co_await rowsOf(QStringLiteral("ReadTime"), QStringLiteral("date = ?"), sqlArgs(date));
}

// Sets the total of the day and does not add to it: with 300 stored, a call with 120 leaves 120. A
// caller that wants to add has to read the old value first.
QCoro::Task<qint64> Ops::insertReadTime(QString date, qint64 time)
{
    const SqlValues values{{QStringLiteral("date"), date}, {QStringLiteral("time"), time}};
    co_return co_await insertInto(QStringLiteral("ReadTime"), values, ConflictAlgorithm::replace);
}

QCoro::Task<SqlRows> Ops::queryAllPasswordLibrary()
{
    co_return co_await rowsOf(QStringLiteral("PasswordLibrary"), {}, {}, QStringLiteral("password_id ASC"));
}

// Answers true only when a row was added. A password that conflicts with a stored one is ignored
// by the insert, and a failing insert is caught, so both come back as false. The connection is
// obtained outside the try block, so a failure there still throws.
QCoro::Task<bool> Ops::insertPasswordLibraryItem(QString password)
{
    auto db = co_await connection();
    const SqlValues values{{QStringLiteral("password"), password}};
    try {
        co_return co_await db->insert(QStringLiteral("PasswordLibrary"), values, ConflictAlgorithm::ignore) > 0;
    } catch (const std::exception&) {
    }
    co_return false;
}

QCoro::Task<void> Ops::deletePasswordLibraryItem(qint64 passwordId)
{
    co_await deleteFrom(QStringLiteral("PasswordLibrary"), QStringLiteral("password_id = ?"), sqlArgs(passwordId));
}

QCoro::Task<SqlRows> Ops::queryRecognitionRegexRules(QString target)
{
    // The creation time settles the order of rules that share a sortOrder, which keeps the
    // sequence steady between reads.
    co_return co_await rowsOf(QStringLiteral("RecognitionRegexRules"), QStringLiteral("target = ?"), sqlArgs(target),
                              QStringLiteral("sortOrder ASC, createTime ASC"));
}

QCoro::Task<SqlRows> Ops::queryEnabledRecognitionRegexRules(QString target)
{
    co_return co_await rowsOf(QStringLiteral("RecognitionRegexRules"), QStringLiteral("target = ? AND enabled = 1"),
                              sqlArgs(target), QStringLiteral("sortOrder ASC, createTime ASC"));
}

QCoro::Task<void> Ops::insertRecognitionRegexRule(QVariantMap rule)
{
    co_await insertInto(QStringLiteral("RecognitionRegexRules"), ruleValues(rule), ConflictAlgorithm::replace);
}

// Only the columns present in the map are written; the others keep their values. A key that is no
// column of the table is refused in ruleValues.
QCoro::Task<void> Ops::updateRecognitionRegexRule(QString ruleId, QVariantMap rule)
{
    co_await updateIn(QStringLiteral("RecognitionRegexRules"), ruleValues(rule), QStringLiteral("rule_id = ?"), sqlArgs(ruleId));
}

QCoro::Task<void> Ops::deleteRecognitionRegexRule(QString ruleId)
{
    co_await deleteFrom(QStringLiteral("RecognitionRegexRules"), QStringLiteral("rule_id = ?"), sqlArgs(ruleId));
}

// Each rule gets its position in the list as sortOrder, from 0: for "b", "a" rule b gets 0 and a
// gets 1. Rules not in the list keep their old number and may then tie with a listed one, so pass
// the full list of a target.
QCoro::Task<void> Ops::replaceRecognitionRegexRuleOrders(QStringList ruleIds)
{
    SqlBatch batch;
    for (int i = 0; i < ruleIds.size(); ++i) {
        batch.update(QStringLiteral("RecognitionRegexRules"), SqlValues{{QStringLiteral("sortOrder"), i}},
                     QStringLiteral("rule_id = ?"), sqlArgs(ruleIds[i]));
    }
    auto db = co_await connection();
    co_await db->commitBatch(batch);
}

// Lists the books that have at least one note; the inner join drops the rest, so note_count is
// never 0. Books come with the most recently added note first, judged by the highest
// annotation_id.
QCoro::Task<SqlRows> Ops::queryLibraryNoteBooks(bool isPrivate, std::optional<qint64> mountId)
{
    const NotesSource source = notesSource(isPrivate, mountId);
    // Local books select a literal NULL here, so the result has the same columns for both kinds of
    // book.
    const QString uniqueId = mountId ? QStringLiteral("b.unique_id") : QStringLiteral("NULL");
    auto db = co_await connection();
    // The texts are put in by a single arg call, which replaces all markers in one pass and lets
    // %1 appear several times. The question mark of the filter arrives with %5.
    co_return co_await db->rawQuery(
        QStringLiteral("SELECT b.%1 AS id, b.name, b.author, %2 AS unique_id, COUNT(a.annotation_id) AS note_count FROM %3 b "
                       "INNER JOIN %4 a ON a.%1 = b.%1 WHERE %5 GROUP BY b.%1 ORDER BY MAX(a.annotation_id) DESC, b.%1 ASC")
            .arg(source.id, uniqueId, source.books, source.notes, source.filter),
        sqlArgs(source.filterValue));
}

// Joining the book applies the same filter as the book list, so an id from another mount, or from
// the other side of the private setting, gives no rows. The filter value is bound first because %4
// stands before the book id in the text.
QCoro::Task<SqlRows> Ops::queryLibraryNotes(qint64 bookId, bool isPrivate, std::optional<qint64> mountId)
{
    const NotesSource source = notesSource(isPrivate, mountId);
    auto db = co_await connection();
    co_return co_await db->rawQuery(
        QStringLiteral("SELECT a.* FROM %1 a INNER JOIN %2 b ON b.%3 = a.%3 WHERE %4 AND b.%3 = ? ORDER BY a.annotation_id DESC")
            .arg(source.notes, source.books, source.id, source.filter),
        sqlArgs(source.filterValue, bookId));
}
