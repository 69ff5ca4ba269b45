/*
 * Converts a rule to and from its map form. The four text fields are required, the numbers fall
 * back to defaults, and flags travel as the integers 0 and 1, so a rule written by toMap reads
 * back equal.
 */
#include "reader_core/src/txt/txt_recognition_rule.h"

#include "platform/tarvo_error.h"

#include <optional>

namespace {

// A missing key yields an invalid QVariant, which is not a string either, so it throws like a
// wrong type. An empty string passes.
QString requiredText(const QVariantMap& map, const QString& key)
{
    const QVariant value = map.value(key);
    if (value.typeId() != QMetaType::QString) {
        throw ArgumentError(QStringLiteral("Recognition rule field \"%1\" must be a string").arg(key));
    }
    return value.toString();
}

// Absent and null both give nullopt, leaving the default to the caller.
std::optional<qint64> optionalInteger(const QVariantMap& map, const QString& key)
{
    const QVariant value = map.value(key);
    if (!value.isValid() || value.isNull()) {
        return std::nullopt;
    }
    // Tests the stored type instead of trying a conversion, so the text "1", a double or a bool is
    // rejected.
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return value.toLongLong();
    default:
        throw ArgumentError(QStringLiteral("Recognition rule field \"%1\" must be an integer").arg(key));
    }
}

} // namespace

TxtRecognitionRule TxtRecognitionRule::fromMap(const QVariantMap& map)
{
    TxtRecognitionRule rule;
    rule.ruleId = requiredText(map, QStringLiteral("rule_id"));
    rule.target = requiredText(map, QStringLiteral("target"));
    rule.source = requiredText(map, QStringLiteral("source"));
    rule.pattern = requiredText(map, QStringLiteral("pattern"));
    rule.groupIndex = optionalInteger(map, QStringLiteral("groupIndex")).value_or(1);
    // Only exactly 1 switches a flag on: 0, 2 and -1 all mean off. An absent value enables the
    // rule but leaves it case-insensitive.
    rule.enabled = optionalInteger(map, QStringLiteral("enabled")).value_or(1) == 1;
    rule.caseSensitive = optionalInteger(map, QStringLiteral("caseSensitive")).value_or(0) == 1;
    rule.sortOrder = optionalInteger(map, QStringLiteral("sortOrder")).value_or(0);
    return rule;
}

QVariantMap TxtRecognitionRule::toMap() const
{
    return {
        {QStringLiteral("rule_id"), ruleId},
        {QStringLiteral("target"), target},
        {QStringLiteral("source"), source},
        {QStringLiteral("pattern"), pattern},
        {QStringLiteral("groupIndex"), groupIndex},
        {QStringLiteral("enabled"), qint64(enabled ? 1 : 0)},
        {QStringLiteral("caseSensitive"), qint64(caseSensitive ? 1 : 0)},
        {QStringLiteral("sortOrder"), sortOrder},
    };
}
