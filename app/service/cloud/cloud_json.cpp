/*
 * Reads JSON text into checked Qt values and writes JSON objects whose members keep their order.
 * Reading starts at `parse`, which applies the size and depth limits before Qt's parser runs; the
 * member readers then take typed values out of the object and report failures through one thrower.
 * Writing goes through OrderedObject, which holds each value as finished JSON text, so one object
 * can be nested in another as text and `text` only has to join the pieces.
 */
#include "app/service/cloud/cloud_json.h"

#include "platform/tarvo_error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>
#include <limits>

namespace cloud_json {

int nestingDepth(const QByteArray& text, int limit)
{
    int depth = 0;
    int deepest = 0;
    StructureScan scan;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!scan.structural(text, i)) {
            continue;
        }
        const char c = text[i];
        if (c == '{' || c == '[') {
            deepest = std::max(deepest, ++depth);
            // With a limit of 32, the 33rd open bracket ends the scan with 33, which the caller
            // sees as too deep without reading the rest.
            if (deepest > limit) {
                return deepest;
            }
        } else if ((c == '}' || c == ']') && depth > 0) {
            // The depth stops at zero, so stray closing brackets cannot offset later opening ones:
            // "]][" still counts as 1.
            --depth;
        }
    }
    return deepest;
}

std::optional<QJsonValue> parse(const QByteArray& text, qsizetype maxBytes)
{
    // The size is compared first, so an oversized text is not even scanned.
    if (text.size() > maxBytes || nestingDepth(text) > maxDepth) {
        return std::nullopt;
    }
    // Qt parses only arrays and objects at the top; a bare value goes inside an array.
    const QByteArray trimmed = text.trimmed();
    const bool container = trimmed.startsWith('{') || trimmed.startsWith('[');
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(container ? trimmed : "[" + trimmed + "]", &error);
    if (error.error != QJsonParseError::NoError || trimmed.isEmpty()) {
        return std::nullopt;
    }
    if (!container) {
        const QJsonArray wrapped = document.array();
        // Wrapping turns the text 1,2 into the valid array [1,2]; the count refuses it because it
        // is not one value.
        if (wrapped.size() != 1) {
            return std::nullopt;
        }
        return wrapped.at(0);
    }
    return document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
}

namespace {

[[noreturn]] void invalidMember(const QString& what, const QString& key)
{
    throw FormatError(QStringLiteral("Invalid ") + what + QStringLiteral(": ") + key);
}

// Fails only for an absent key. A member that is present but null is returned, and the caller's
// type check then refuses it.
QJsonValue member(const QJsonObject& object, const QString& key, const QString& what)
{
    const auto it = object.constFind(key);
    if (it == object.constEnd()) {
        invalidMember(what, key);
    }
    return *it;
}

} // namespace

QString requiredString(const QJsonObject& object, const QString& key, const QString& what)
{
    const QJsonValue value = member(object, key, what);
    if (!value.isString()) {
        invalidMember(what, key);
    }
    return value.toString();
}

double requiredNumber(const QJsonObject& object, const QString& key, const QString& what)
{
    const QJsonValue value = member(object, key, what);
    if (!value.isDouble() || !std::isfinite(value.toDouble())) {
        invalidMember(what, key);
    }
    return value.toDouble();
}

QJsonObject requiredObject(const QJsonObject& object, const QString& key, const QString& what)
{
    const QJsonValue value = member(object, key, what);
    if (!value.isObject()) {
        invalidMember(what, key);
    }
    return value.toObject();
}

QString optionalString(const QJsonObject& object, const QString& key, const QString& what)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) {
        return {};
    }
    if (!value.isString()) {
        invalidMember(what, key);
    }
    return value.toString();
}

qint64 truncatedInteger(double number)
{
    // NaN would fail both range comparisons below and reach the cast, so it is settled first.
    if (std::isnan(number)) {
        return 0;
    }
    const double whole = std::trunc(number);
    // 9.2e18 lies just under 2^63 (about 9.223e18), so whatever passes both bounds fits the cast.
    // 12.9 gives 12, -12.9 gives -12, and 1e300 gives the largest qint64.
    if (whole >= 9.2e18) {
        return std::numeric_limits<qint64>::max();
    }
    if (whole <= -9.2e18) {
        return std::numeric_limits<qint64>::min();
    }
    return static_cast<qint64>(whole);
}

namespace {

// A one-element array gives the value's own text between its brackets.
QByteArray valueText(const QJsonValue& value)
{
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

} // namespace

OrderedObject& OrderedObject::add(const QString& key, const QJsonValue& value)
{
    return addRaw(key, valueText(value));
}

// The text is written out unchanged and unchecked, so the caller must pass one complete JSON
// value.
OrderedObject& OrderedObject::addRaw(const QString& key, const QByteArray& jsonText)
{
    // Dropping the earlier entry keeps keys unique and moves a repeated key to the end: a, b, then
    // a again is written as b, a.
    members_.removeIf([&key](const auto& existing) { return existing.first == key; });
    members_.append({key, jsonText});
    return *this;
}

OrderedObject& OrderedObject::append(const OrderedObject& other)
{
    for (const auto& [key, text] : other.members_) {
        addRaw(key, text);
    }
    return *this;
}

QByteArray OrderedObject::text() const
{
    QByteArray out = "{";
    for (const auto& [key, value] : members_) {
        if (out.size() > 1) {
            out += ',';
        }
        // The key still needs its quotes and escapes; the value is JSON text already.
        out += valueText(QJsonValue(key));
        out += ':';
        out += value;
    }
    return out + "}";
}

} // namespace cloud_json
