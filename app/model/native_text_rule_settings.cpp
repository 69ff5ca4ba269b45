#include "app/model/native_text_rule_settings.h"

#include "platform/tarvo_error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace {

const QString rulesKey = QStringLiteral("nativeTextRules");
const QString enabledKey = QStringLiteral("nativeEnabledTextRules");

QJsonArray decodeList(const QString& value)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(value.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        throw FormatError(error.errorString(), value);
    }
    if (!document.isArray()) {
        throw FormatError(QStringLiteral("Expected a JSON list"), value);
    }
    return document.array();
}

} // namespace

NativeTextRuleSettings::NativeTextRuleSettings(QString rules, QString enabled)
    : rules_(std::move(rules)), enabled_(std::move(enabled))
{
    validate(rulesKey, rules_);
    validate(enabledKey, enabled_);
}

void NativeTextRuleSettings::validate(const QString& key, const QString& value)
{
    if (key == rulesKey) {
        QSet<QString> ids;
        for (const QJsonValue& rule : decodeList(value)) {
            const QString id = rule.toObject().value(QStringLiteral("id")).toString();
            if (!rule.isObject() || id.isEmpty() || ids.contains(id)) {
                throw FormatError(QStringLiteral("Text rule IDs must be unique and nonempty"));
            }
            ids.insert(id);
        }
        return;
    }
    if (key == enabledKey) {
        for (const QJsonValue& id : decodeList(value)) {
            if (!id.isString()) {
                throw FormatError(QStringLiteral("Enabled text rule IDs must be strings"), value);
            }
        }
        return;
    }
    throw ArgumentError(QStringLiteral("Invalid argument (key): ") + key);
}

QString NativeTextRuleSettings::columnFor(const QString& key)
{
    if (key == rulesKey) {
        return QStringLiteral("rules");
    }
    if (key == enabledKey) {
        return QStringLiteral("enabled");
    }
    throw ArgumentError(QStringLiteral("Invalid argument (key): ") + key);
}

bool NativeTextRuleSettings::containsKey(const QString& key)
{
    return key == rulesKey || key == enabledKey;
}

NativeTextRuleSettings NativeTextRuleSettings::fromMap(const QVariantMap& row)
{
    if (row.value(QStringLiteral("settings_id")).toLongLong() != 1) {
        throw FormatError(QStringLiteral("Invalid text rule settings ID"));
    }
    return NativeTextRuleSettings(row.value(QStringLiteral("rules")).toString(), row.value(QStringLiteral("enabled")).toString());
}

QVariantMap NativeTextRuleSettings::toMap() const
{
    return QVariantMap{{QStringLiteral("settings_id"), 1}, {QStringLiteral("rules"), rules_}, {QStringLiteral("enabled"), enabled_}};
}
