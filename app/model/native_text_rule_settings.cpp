/*
 * Keeps a rule list and a list of enabled ids as JSON text and checks them on the way in.
 * Construction, and so fromMap too, passes both texts through validate, which parses them only to
 * check them and throws on bad input. The remaining methods map the two setting keys to columns
 * and texts, and throw an argument error for a key they don't know.
 */
#include "app/model/native_text_rule_settings.h"

#include "platform/tarvo_error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace {

QJsonArray decodeList(const QString& text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        throw FormatError(error.errorString(), text, error.offset);
    }
    // A JSON object parses without error as well, so the list shape needs its own check.
    if (!document.isArray()) {
        throw FormatError(QStringLiteral("Expected a JSON list"), text);
    }
    return document.array();
}

ArgumentError unknownKey(const QString& key)
{
    return ArgumentError(QStringLiteral("Unknown text rule settings key (key): ") + key);
}

} // namespace

NativeTextRuleSettings::NativeTextRuleSettings(QString rules, QString enabled)
    : rules_(std::move(rules)), enabled_(std::move(enabled))
{
    // The members are checked, not the parameters, which have been moved from by now.
    validate(rulesKey, rules_);
    validate(enabledKey, enabled_);
}

NativeTextRuleSettings NativeTextRuleSettings::fromMap(const QVariantMap& row)
{
    bool ok = false;
    // Only row 1 is accepted, the id toMap writes. A missing column below becomes an empty text,
    // which then fails as JSON.
    if (row.value(QStringLiteral("settings_id")).toLongLong(&ok) != 1 || !ok) {
        throw FormatError(QStringLiteral("Invalid text rule settings ID"));
    }
    return NativeTextRuleSettings(row.value(QStringLiteral("rules")).toString(),
                                  row.value(QStringLiteral("enabled")).toString());
}

QVariantMap NativeTextRuleSettings::toMap() const
{
    return {{QStringLiteral("settings_id"), 1}, {QStringLiteral("rules"), rules_}, {QStringLiteral("enabled"), enabled_}};
}

void NativeTextRuleSettings::validate(const QString& key, const QString& value)
{
    if (key == rulesKey) {
        QSet<QString> ids;
        for (const QJsonValue& rule : decodeList(value)) {
            const QJsonValue id = rule.toObject().value(QStringLiteral("id"));
            // An entry that is no object yields an empty one above, so looking up its id first
            // does no harm. In [{"id":"a"},{"id":"a"}] the second entry throws.
            if (!rule.isObject() || !id.isString() || id.toString().isEmpty() || ids.contains(id.toString())) {
                throw FormatError(QStringLiteral("Text rule IDs must be unique and nonempty"));
            }
            ids.insert(id.toString());
        }
        return;
    }
    if (key == enabledKey) {
        for (const QJsonValue& id : decodeList(value)) {
            // Only the type is checked here; ids are not compared with the rules, which this call
            // does not have.
            if (!id.isString()) {
                throw FormatError(QStringLiteral("Expected a list of strings"), value);
            }
        }
        return;
    }
    throw unknownKey(key);
}

QString NativeTextRuleSettings::columnFor(const QString& key)
{
    if (key == rulesKey) {
        return QStringLiteral("rules");
    }
    if (key == enabledKey) {
        return QStringLiteral("enabled");
    }
    throw unknownKey(key);
}

bool NativeTextRuleSettings::containsKey(const QString& key)
{
    return key == rulesKey || key == enabledKey;
}

QString NativeTextRuleSettings::valueFor(const QString& key) const
{
    if (key == rulesKey) {
        return rules_;
    }
    if (key == enabledKey) {
        return enabled_;
    }
    throw unknownKey(key);
}
