/*
 * Keeps text rules, stream sorting and colour themes in their tables, turning rows into typed
 * settings and back through `fromMap` and `toMap`. The operations await the shared connection anew
 * and hold no state between calls. Steps that belong together, such as a delete and the rows that
 * follow it, run in a helper inside one transaction. The updates check the number of changed rows,
 * so a missing row becomes a StateError.
 */
#include "app/database_controller/settings_table_operations.h"

#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_table_schema.h"
#include "app/database_controller/sqlite_transaction.h"
#include "platform/diagnostics.h"
#include "platform/tarvo_error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString textRules = QStringLiteral("NativeTextRuleSettings");
const QString sortSettings = QStringLiteral("StreamSortSettings");
const QString colorThemes = QStringLiteral("AppColorThemes");

QCoro::Task<std::shared_ptr<SqliteDatabase>> connection()
{
    co_return co_await DatabaseController::instance().database();
}

// A stored row wins over `initial`, so calling this again keeps the saved rules. The result is
// what the table holds in both cases.
QCoro::Task<NativeTextRuleSettings> initializeInTransaction(SqliteTransaction& txn, const NativeTextRuleSettings& initial)
{
    const SqlRows rows = co_await txn.query(textRules);
    if (!rows.isEmpty()) {
        co_return NativeTextRuleSettings::fromMap(rows.front());
    }
    co_await txn.insert(textRules, sqlValuesFromMap(initial.toMap()));
    co_return initial;
}

// The parameters are taken by value because the coroutine can still be suspended when the
// temporaries of the calling lambda are gone. The delete comes first so that new rows do not
// collide with the ones they replace.
QCoro::Task<void> replaceRowsInTransaction(SqliteTransaction& txn, QString table, QString where, QVariantList arguments,
                                           QList<QVariantMap> rows, ConflictAlgorithm conflict = ConflictAlgorithm::none)
{
    co_await txn.deleteRows(table, where, arguments);
    for (const QVariantMap& row : rows) {
        co_await txn.insert(table, sqlValuesFromMap(row), conflict);
    }
}

// Finds a folder's sorting and moves it from its legacy id when needed. A row under the folder id
// wins and the legacy row is dropped; a legacy row alone is rewritten under the folder id; with
// neither, the result is nullopt.
QCoro::Task<std::optional<StreamSortSetting>> resolveInTransaction(SqliteTransaction& txn, const QString& folderScopeId,
                                                                   const QString& legacyScopeId, bool localOnly)
{
    const SqlRows folder = co_await txn.query(sortSettings, QStringLiteral("scope_id = ?"), sqlArgs(folderScopeId));
    const SqlRows legacy = co_await txn.query(sortSettings, QStringLiteral("scope_id = ?"), sqlArgs(legacyScopeId));
    if (!folder.isEmpty()) {
        // When both ids are equal the two queries return the same row, and deleting the legacy one
        // would remove the setting about to be returned.
        if (!legacy.isEmpty() && legacyScopeId != folderScopeId) {
            co_await txn.deleteRows(sortSettings, QStringLiteral("scope_id = ?"), sqlArgs(legacyScopeId));
        }
        co_return StreamSortSetting::fromMap(folder.front());
    }
    if (legacy.isEmpty()) {
        co_return std::nullopt;
    }
    const StreamSortSetting old = StreamSortSetting::fromMap(legacy.front());
    // Method, direction and mode carry over, while `localOnly` comes from the caller and not from
    // the old row. Equal ids never get here: no folder row would then mean no legacy row either.
    const StreamSortSetting moved(old.method(), folderScopeId, old.ascending(), localOnly, old.mode());
    co_await txn.insert(sortSettings, sqlValuesFromMap(moved.toMap()));
    co_await txn.deleteRows(sortSettings, QStringLiteral("scope_id = ?"), sqlArgs(legacyScopeId));
    co_return moved;
}

QString bookTable(bool isStream)
{
    return isStream ? QStringLiteral("StreamBooks") : QStringLiteral("Books");
}

// Goes with `bookTable` for the same `isStream`; the two tables name their key column differently.
QString bookKey(bool isStream)
{
    return isStream ? QStringLiteral("stream_book_id = ?") : QStringLiteral("book_id = ?");
}

// A JSON string literal of the text.
QString jsonString(const QString& text)
{
    // The text is encoded as a one-element array and the brackets are cut off: a"b becomes
    // ["a\"b"] and then "a\"b". This leaves all escaping to Qt.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

} // namespace

// Both fields are texts and are stored as JSON strings, not as nested arrays: two empty lists give
// {"settings_id":1,"rules":"[]","enabled":"[]"}. `queryBookTextRules` reads this form back through
// `fromMap`.
QString SettingsTableOperations::bookTextRulesJson(const NativeTextRuleSettings& settings)
{
    // Keys in row order; a JSON object would sort them.
    return QStringLiteral("{\"settings_id\":1,\"rules\":") + jsonString(settings.rules()) + QStringLiteral(",\"enabled\":")
           + jsonString(settings.enabled()) + u'}';
}

QCoro::Task<NativeTextRuleSettings> SettingsTableOperations::initializeNativeTextRuleSettings(NativeTextRuleSettings initial)
{
    auto db = co_await connection();
    // Capturing by reference works because this coroutine's frame, which holds `initial`, lives
    // until the awaited transaction ends.
    co_return co_await db->transaction<NativeTextRuleSettings>(
        [&](SqliteTransaction& txn) { return initializeInTransaction(txn, initial); });
}

QCoro::Task<std::optional<NativeTextRuleSettings>> SettingsTableOperations::queryNativeTextRuleSettings()
{
    auto db = co_await connection();
    const SqlRows rows = co_await db->query(textRules);
    // nullopt means that nothing was ever stored, which differs from a stored row with empty
    // rules.
    if (rows.isEmpty()) {
        co_return std::nullopt;
    }
    co_return NativeTextRuleSettings::fromMap(rows.front());
}

QCoro::Task<void> SettingsTableOperations::putNativeTextRuleSetting(QString key, QString value)
{
    // Runs before the connection is awaited, so a pair it rejects never reaches the table.
    NativeTextRuleSettings::validate(key, value);
    const SqlValues values{{NativeTextRuleSettings::columnFor(key), value}};
    auto db = co_await connection();
    // Only updates, never inserts: `initializeNativeTextRuleSettings` or a replace must have
    // stored the row before. SQLite counts a matched row as changed even when the value stays the
    // same, so saving a value twice still gives 1.
    const int changed = co_await db->update(textRules, values, QStringLiteral("settings_id = ?"), sqlArgs(1));
    if (changed != 1) {
        throw StateError(QStringLiteral("Text rule settings have not been initialized"));
    }
}

QCoro::Task<void> SettingsTableOperations::replaceNativeTextRuleSettings(NativeTextRuleSettings settings)
{
    auto db = co_await connection();
    const QList<QVariantMap> rows{settings.toMap()};
    // In one transaction, so a failed insert brings the old row back.
    co_await db->transaction<void>(
        [&](SqliteTransaction& txn) { return replaceRowsInTransaction(txn, textRules, {}, {}, rows); });
}

QCoro::Task<NativeTextRuleSettings> SettingsTableOperations::queryBookTextRules(qint64 bookId, bool isStream)
{
    auto db = co_await connection();
    const SqlRows rows = co_await db->query(bookTable(isStream), bookKey(isStream), sqlArgs(bookId), {}, std::nullopt,
                                            sqlNames("bookTextRules"));
    // No row means the book is gone, which is an error; a row with NULL, handled below, is a book
    // without rules of its own and gives two empty lists.
    if (rows.isEmpty()) {
        throw StateError(QStringLiteral("Text rule book no longer exists"));
    }
    const QVariant stored = rows.front().value(QStringLiteral("bookTextRules"));
    if (stored.isNull()) {
        co_return NativeTextRuleSettings(QStringLiteral("[]"), QStringLiteral("[]"));
    }
    const QJsonDocument document = QJsonDocument::fromJson(stored.toString().toUtf8());
    // Text that does not parse gives a null document, so this catches broken JSON as well as a
    // valid array.
    if (!document.isObject()) {
        throw FormatError(QStringLiteral("Invalid book text rules"), stored.toString());
    }
    co_return NativeTextRuleSettings::fromMap(document.object().toVariantMap());
}

QCoro::Task<void> SettingsTableOperations::putBookTextRules(qint64 bookId, bool isStream, NativeTextRuleSettings settings)
{
    const SqlValues values{{QStringLiteral("bookTextRules"), bookTextRulesJson(settings)}};
    auto db = co_await connection();
    const int changed = co_await db->update(bookTable(isStream), values, bookKey(isStream), sqlArgs(bookId));
    if (changed != 1) {
        throw StateError(QStringLiteral("Text rule book no longer exists"));
    }
}

QCoro::Task<void> SettingsTableOperations::initializeStreamSortSettings(QList<StreamSortSetting> settings)
{
    SqlBatch batch;
    for (const StreamSortSetting& setting : settings) {
        // A scope that already has a row keeps it, so running this again only fills in missing
        // scopes.
        batch.insert(sortSettings, sqlValuesFromMap(setting.toMap()), ConflictAlgorithm::ignore);
    }
    auto db = co_await connection();
    co_await db->commitBatch(batch);
}

QCoro::Task<std::optional<StreamSortSetting>> SettingsTableOperations::queryStreamSortSetting(QString scopeId)
{
    auto db = co_await connection();
    const SqlRows rows = co_await db->query(sortSettings, QStringLiteral("scope_id = ?"), sqlArgs(scopeId));
    if (rows.isEmpty()) {
        co_return std::nullopt;
    }
    co_return StreamSortSetting::fromMap(rows.front());
}

QCoro::Task<QList<StreamSortSetting>> SettingsTableOperations::queryStreamSortSettings()
{
    auto db = co_await connection();
    const SqlRows rows = co_await db->query(sortSettings);
    QList<StreamSortSetting> settings;
    for (const SqlRow& row : rows) {
        settings.append(StreamSortSetting::fromMap(row));
    }
    co_return settings;
}

QCoro::Task<void> SettingsTableOperations::updateGlobalStreamSortField(QString column, QVariant value)
{
    // A column name cannot be bound like a value, so the caller's name is checked against the
    // table before it goes into the update.
    requireDatabaseColumns(sortSettings, QStringList{column});
    const SqlValues values{{column, value}};
    auto db = co_await connection();
    // Changes one column of the "global" row and leaves its others alone; the row must already
    // exist.
    const int changed = co_await db->update(sortSettings, values, QStringLiteral("scope_id = ?"), sqlArgs(QStringLiteral("global")));
    if (changed != 1) {
        throw StateError(QStringLiteral("Global stream sorting has not been initialized"));
    }
}

QCoro::Task<void> SettingsTableOperations::putStreamSortSetting(StreamSortSetting setting)
{
    auto db = co_await connection();
    // Adds the scope's row or overwrites it whole; no column of an earlier row survives.
    co_await db->insert(sortSettings, sqlValuesFromMap(setting.toMap()), ConflictAlgorithm::replace);
}

QCoro::Task<std::optional<StreamSortSetting>> SettingsTableOperations::resolveStreamFolderSortSetting(QString folderScopeId,
                                                                                                      QString legacyScopeId,
                                                                                                      bool localOnly)
{
    auto db = co_await connection();
    // Read, insert and delete share a transaction, so a failure halfway cannot leave the setting
    // under both ids or under neither.
    co_return co_await db->transaction<std::optional<StreamSortSetting>>(
        [&](SqliteTransaction& txn) { return resolveInTransaction(txn, folderScopeId, legacyScopeId, localOnly); });
}

QCoro::Task<void> SettingsTableOperations::replaceSyncedStreamSortSettings(QList<StreamSortSetting> settings)
{
    // Both checks cover the whole list before anything is written, so a rejected sync leaves the
    // table as it was. An empty list is rejected too, as it has no "global" entry.
    bool hasGlobal = false;
    for (const StreamSortSetting& setting : settings) {
        // The delete below clears only rows with `local_only` 0, so a local-only row let in here
        // would outlast every later sync.
        if (setting.localOnly()) {
            throw FormatError(QStringLiteral("Invalid synced stream sorting"));
        }
        hasGlobal = hasGlobal || setting.scopeId() == QStringLiteral("global");
    }
    if (!hasGlobal) {
        throw FormatError(QStringLiteral("Invalid synced stream sorting"));
    }
    QList<QVariantMap> rows;
    for (const StreamSortSetting& setting : settings) {
        rows.append(setting.toMap());
    }
    auto db = co_await connection();
    // A scope that is local-only on this device keeps its local row: sync never replaces those.
    co_await db->transaction<void>([&](SqliteTransaction& txn) {
        // With A local-only and B synced in the table, a sync of A and C deletes B, skips the
        // incoming A and adds C.
        return replaceRowsInTransaction(txn, sortSettings, QStringLiteral("local_only = ?"), sqlArgs(0), rows,
                                        ConflictAlgorithm::ignore);
    });
}

QCoro::Task<QList<AppColorTheme>> SettingsTableOperations::queryAppColorThemes()
{
    auto db = co_await connection();
    // `theme_id` settles ties, so themes of the same name keep a steady order.
    const SqlRows rows = co_await db->query(colorThemes, {}, {}, QStringLiteral("name, theme_id"));
    QList<AppColorTheme> themes;
    for (const SqlRow& row : rows) {
        // A row this version cannot read (a newer format, a damaged copy) stays in the table
        // for the version that wrote it; the others still load.
        try {
            themes.append(AppColorTheme::fromMap(row));
        } catch (const TarvoError& error) {
            // Only a TarvoError skips the row; another exception still ends the whole read.
            debugLog(QStringLiteral("AppColorTheme"), QStringLiteral("Skipped theme \"") +
                                                          row.value(QStringLiteral("theme_id")).toString() +
                                                          QStringLiteral("\": ") + error.message());
        }
    }
    co_return themes;
}

QCoro::Task<QStringList> SettingsTableOperations::queryAppColorThemeIds()
{
    auto db = co_await connection();
    // No theme is built here, so a damaged row cannot fail. Without an ORDER BY, callers cannot
    // count on the order of the ids.
    const SqlRows rows = co_await db->rawQuery(QStringLiteral("SELECT theme_id FROM AppColorThemes"));
    QStringList ids;
    for (const SqlRow& row : rows) {
        ids.append(row.value(QStringLiteral("theme_id")).toString());
    }
    co_return ids;
}

QCoro::Task<void> SettingsTableOperations::saveAppColorTheme(AppColorTheme theme)
{
    const SqlValues values = sqlValuesFromMap(theme.toMap());
    auto db = co_await connection();
    // A theme whose id is taken overwrites that row, so this serves both new and edited themes.
    co_await db->insert(colorThemes, values, ConflictAlgorithm::replace);
}

QCoro::Task<void> SettingsTableOperations::deleteAppColorTheme(QString themeId)
{
    auto db = co_await connection();
    // The number of deleted rows is not checked: an id without a row is no error.
    co_await db->deleteRows(colorThemes, QStringLiteral("theme_id = ?"), sqlArgs(themeId));
}

QCoro::Task<void> SettingsTableOperations::replaceAppColorThemes(QList<AppColorTheme> themes)
{
    QList<QVariantMap> rows;
    for (const AppColorTheme& theme : themes) {
        rows.append(theme.toMap());
    }
    auto db = co_await connection();
    // An empty list leaves the table empty. Two themes with the same id make the second insert
    // fail, and the rollback restores the earlier rows.
    co_await db->transaction<void>(
        [&](SqliteTransaction& txn) { return replaceRowsInTransaction(txn, colorThemes, {}, {}, rows); });
}
