#include "app/service/native_text_rule_store.h"

#include "platform/preferences_store.h"

QCoro::Task<NativeTextRuleSettings> NativeTextRuleStore::read(PreferencesStore& preferences)
{
    const QString empty = QStringLiteral("[]");
    co_return NativeTextRuleSettings(preferences.getString(NativeTextRuleSettings::rulesKey).value_or(empty),
                                     preferences.getString(NativeTextRuleSettings::enabledKey).value_or(empty));
}

QCoro::Task<> NativeTextRuleStore::write(PreferencesStore& preferences, QString key, QString value)
{
    NativeTextRuleSettings::validate(key, value);
    co_await preferences.setString(key, value);
}
