/*
 * Writes a direction finding as JSON and reads it back strictly. Reading checks the kinds of the
 * members first, then the section's range and the source's name, and any failure gives nullopt.
 */
#include "reader_core/src/layout/reader_session/reader_direction_evidence.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <limits>

QJsonObject ReaderDirectionEvidence::toJson() const
{
    return QJsonObject{{QStringLiteral("section"), section},
                       {QStringLiteral("path"), path},
                       {QStringLiteral("rtl"), rtl},
                       {QStringLiteral("source"), source}};
}

QByteArray ReaderDirectionEvidence::toJsonText() const
{
    // Qt orders object keys alphabetically; stored evidence keeps its members in order.
    const auto quoted = [](const QString& text) {
        // Serializing a one-element array borrows Qt's string escaping; cutting the first and last
        // byte removes the brackets. The text a"b becomes ["a\"b"] and then "a\"b", quotes
        // included.
        QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
        return array.mid(1, array.size() - 2);
    };
    return QByteArray("{\"section\":") + QByteArray::number(section) + QByteArray(",\"path\":") + quoted(path)
        + QByteArray(",\"rtl\":") + (rtl ? QByteArray("true") : QByteArray("false")) + QByteArray(",\"source\":")
        + quoted(source) + QByteArray("}");
}

std::optional<ReaderDirectionEvidence> ReaderDirectionEvidence::fromJson(const QJsonValue& value)
{
    if (!value.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = value.toObject();
    const QJsonValue section = object.value(QStringLiteral("section"));
    const QJsonValue path = object.value(QStringLiteral("path"));
    const QJsonValue rtl = object.value(QStringLiteral("rtl"));
    const QJsonValue source = object.value(QStringLiteral("source"));
    // A missing member comes back as an undefined value and fails here too; extra members are
    // ignored.
    if (!section.isDouble() || !path.isString() || !rtl.isBool() || !source.isString()) {
        return std::nullopt;
    }
    const double index = section.toDouble();
    // The checks come before the cast, since converting an out-of-range double to int is
    // undefined. The negated comparison also rejects NaN; 2.5 fails the floor test and 3000000000
    // the upper limit.
    if (!(index >= 0) || index != std::floor(index) || index > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    const QString kind = source.toString();
    // These are the names the probe writes; a new one must be added here as well, or its stored
    // findings read back as none.
    if (kind != u"body-start" && kind != u"confirmed" && kind != u"vertical") {
        return std::nullopt;
    }
    return ReaderDirectionEvidence{int(index), path.toString(), rtl.toBool(), kind};
}
