/*
 * Serves the stream sort settings from a database table and moves older values out of the
 * preference store into it. Both reads and the single-field global write run the migration first,
 * so they see old values as table rows; the whole-row write goes straight to the table. The
 * migration writes rows before it deletes keys, so a run that stops in between leaves keys behind
 * for the next call to finish.
 */
#include "app/service/stream_sort_store.h"

#include "app/database_controller/settings_table_operations.h"
#include "platform/preferences_store.h"
#include "platform/tarvo_error.h"

#include <QHash>

namespace {

const QString methodKey = QStringLiteral("streamSortMethod");
const QString ascendingKey = QStringLiteral("streamSortAscending");
const QString globalScope = QStringLiteral("global");
const QString folderModePrefix = QStringLiteral("streamFolderSortMode_");
const QString folderMethodPrefix = QStringLiteral("streamFolderSortMethod_");
const QString folderAscendingPrefix = QStringLiteral("streamFolderSortAscending_");

// Exact and case-sensitive: "True" or "1" throws. The migration is laxer and takes anything but
// "false" as ascending.
bool parseDirection(const QString& text)
{
    if (text != QLatin1String("true") && text != QLatin1String("false")) {
        throw FormatError(QStringLiteral("Invalid sort direction"));
    }
    return text == QLatin1String("true");
}

bool sortStoreIsLegacyKey(const QString& key)
{
    return key.startsWith(folderModePrefix) || key.startsWith(folderMethodPrefix) || key.startsWith(folderAscendingPrefix);
}

// A folder may have only some of its three keys; a field whose key is absent keeps the default
// here.
struct LegacyFolderSort {
    QString mode = QStringLiteral("global");
    QString method = QStringLiteral("name");
    QString ascending = QStringLiteral("true");
};

} // namespace

// The reference is used across several awaits, so the preference store must outlive the task.
QCoro::Task<> StreamSortStore::migrateLegacy(PreferencesStore& preferences)
{
    QStringList legacyKeys;
    for (const QString& key : preferences.keys()) {
        if (sortStoreIsLegacyKey(key)) {
            legacyKeys.append(key);
        }
    }
    const std::optional<StreamSortSetting> global = co_await SettingsTableOperations::queryStreamSortSetting(globalScope);
    if (global && legacyKeys.isEmpty() && !preferences.containsKey(methodKey) && !preferences.containsKey(ascendingKey)) {
        co_return;
    }
    QHash<QString, LegacyFolderSort> folders;
    for (const QString& key : legacyKeys) {
        const QString value = preferences.getString(key).value_or(QString());
        if (key.startsWith(folderModePrefix)) {
            // The rest of the key is the folder id: "streamFolderSortMethod_abc" fills the method
            // of "abc". The first key seen for a folder creates its entry, so the three keys merge
            // in any order.
            folders[key.mid(folderModePrefix.size())].mode = value;
        } else if (key.startsWith(folderMethodPrefix)) {
            folders[key.mid(folderMethodPrefix.size())].method = value;
        } else {
            folders[key.mid(folderAscendingPrefix.size())].ascending = value;
        }
    }
    QList<StreamSortSetting> rows;
    // With a global row already in the table, the old global keys are not read, only removed
    // below.
    if (!global) {
        rows.append(legacyGlobal(preferences));
    }
    for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
        // A key that is a bare prefix names no folder and gives no row, but it is still removed
        // below; left in place, it would defeat the early return on every call.
        if (it.key().isEmpty()) {
            continue;
        }
        try {
            rows.append(StreamSortSetting(it->method, QStringLiteral("legacy:") + it.key(),
                                          it->ascending != QLatin1String("false"), true, it->mode));
        } catch (const FormatError&) {
            // an unreadable old setting is dropped: the folder follows the global sort
        }
    }
    // Rows that exist are kept; the keys go only once their rows are written.
    co_await SettingsTableOperations::initializeStreamSortSettings(rows);
    for (const QString& key : legacyKeys) {
        co_await preferences.remove(key);
    }
    co_await preferences.remove(methodKey);
    co_await preferences.remove(ascendingKey);
}

// Building a temporary setting tests the method. If that throws, the direction is reset too: a
// rejected method stored with "false" gives "name" ascending.
StreamSortSetting StreamSortStore::legacyGlobal(PreferencesStore& preferences)
{
    QString method = preferences.getString(methodKey).value_or(QStringLiteral("name"));
    const QString direction = preferences.getString(ascendingKey).value_or(QStringLiteral("true"));
    bool ascending = direction != QLatin1String("false");
    try {
        StreamSortSetting(method, globalScope); // a damaged key gives the default
    } catch (const FormatError&) {
        method = QStringLiteral("name");
        ascending = true;
    }
    return StreamSortSetting(method, globalScope, ascending);
}

QCoro::Task<StreamSortSetting> StreamSortStore::readGlobal(PreferencesStore& preferences)
{
    co_await migrateLegacy(preferences);
    const std::optional<StreamSortSetting> global = co_await SettingsTableOperations::queryStreamSortSetting(globalScope);
    co_return global.value_or(StreamSortSetting(QStringLiteral("name"), globalScope, true));
}

QCoro::Task<std::optional<StreamSortSetting>> StreamSortStore::readFolder(PreferencesStore& preferences, QString folderSortId,
                                                                          std::optional<QString> legacyId, bool localOnly)
{
    co_await migrateLegacy(preferences);
    // Without a legacy id the folder's own id serves for both scopes: "a" looks up "folder:a" and
    // "legacy:a".
    const QString legacy = QStringLiteral("legacy:") + legacyId.value_or(folderSortId);
    std::optional<StreamSortSetting> own = co_await SettingsTableOperations::resolveStreamFolderSortSetting(
        QStringLiteral("folder:") + folderSortId, legacy, localOnly);
    co_return own;
}

QCoro::Task<> StreamSortStore::write(StreamSortSetting setting)
{
    co_await SettingsTableOperations::putStreamSortSetting(std::move(setting));
}

// The value is checked before the first await, so bad input throws before anything is migrated or
// stored.
QCoro::Task<> StreamSortStore::writeGlobalField(PreferencesStore& preferences, QString key, QString value)
{
    QString column;
    QVariant stored;
    if (key == methodKey) {
        StreamSortSetting(value, globalScope); // validates
        column = QStringLiteral("sort_method");
        stored = value;
    } else if (key == ascendingKey) {
        stored = parseDirection(value) ? 1 : 0;
        column = QStringLiteral("sort_ascending");
    } else {
        throw ArgumentError(QStringLiteral("Not a stream sort key: ") + key);
    }
    // Must precede the update: it puts a missing global row in place from the old keys, so
    // changing one column keeps the other's old value.
    co_await migrateLegacy(preferences);
    co_await SettingsTableOperations::updateGlobalStreamSortField(column, stored);
}
