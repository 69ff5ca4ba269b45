/*
 * Reads and writes text rules through the settings table, for all books or for one. The global
 * read also fills a missing row from the old preference keys and clears them, and write goes
 * through it first.
 */
#include "app/service/native_text_rule_store.h"

#include "app/database_controller/settings_table_operations.h"
#include "platform/preferences_store.h"

QCoro::Task<NativeTextRuleSettings> NativeTextRuleStore::read(PreferencesStore& preferences)
{
    std::optional<NativeTextRuleSettings> stored = co_await SettingsTableOperations::queryNativeTextRuleSettings();
    if (!stored) {
        const QString empty = QStringLiteral("[]");
        const NativeTextRuleSettings legacy(preferences.getString(NativeTextRuleSettings::rulesKey).value_or(empty),
                                            preferences.getString(NativeTextRuleSettings::enabledKey).value_or(empty));
        stored = co_await SettingsTableOperations::initializeNativeTextRuleSettings(legacy);
    }
    const QStringList legacyKeys{NativeTextRuleSettings::rulesKey, NativeTextRuleSettings::enabledKey};
    // Runs even when the row was already there, so keys left by an interrupted earlier move still
    // go. It has to follow the storing, or a failure there would lose the old rules.
    for (const QString& key : legacyKeys) {
        if (preferences.containsKey(key)) {
            co_await preferences.remove(key);
        }
    }
    NativeTextRuleSettings result = *stored;
    co_return result;
}

QCoro::Task<> NativeTextRuleStore::write(PreferencesStore& preferences, QString key, QString value)
{
    NativeTextRuleSettings::validate(key, value);
    // Called for its move of the old keys. If the put created the row first, a later read would
    // remove those keys without copying them.
    co_await read(preferences);
    co_await SettingsTableOperations::putNativeTextRuleSetting(key, value);
}

QCoro::Task<NativeTextRuleSettings> NativeTextRuleStore::readBook(qint64 bookId, bool remote)
{
    co_return co_await SettingsTableOperations::queryBookTextRules(bookId, remote);
}

QCoro::Task<> NativeTextRuleStore::writeBook(qint64 bookId, bool remote, NativeTextRuleSettings settings)
{
    co_await SettingsTableOperations::putBookTextRules(bookId, remote, std::move(settings));
}
