/*
 * Moves a voice between three forms: the struct, the stored JSON and the text map that a speech
 * engine hands out and takes back. Reading JSON is lenient about id, name and locale, which accept
 * other value types as text, but strict about rawData, which goes back to the engine. A voice
 * built from engine data keeps that whole map, so engineData can return it unchanged.
 */
#include "app/model/reader_tts_voice.h"

#include "platform/tarvo_error.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// Any JSON value as text; absent and null give the empty text.
QString voiceJsonText(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        // QString::number on a double keeps six significant digits, so 12345678 would become
        // "1.23457e+07". Going through qint64 gives "12345678"; 1.5 fails the comparison and
        // prints as "1.5".
        const double number = value.toDouble();
        const auto whole = static_cast<qint64>(number);
        return static_cast<double>(whole) == number ? QString::number(whole) : QString::number(number);
    }
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    default:
        return {};
    }
}

} // namespace

QJsonObject ReaderTtsVoice::toJson() const
{
    QJsonObject raw;
    for (auto it = rawData.cbegin(); it != rawData.cend(); ++it) {
        raw.insert(it.key(), it.value());
    }
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("locale"), locale},
                       {QStringLiteral("rawData"), raw}};
}

ReaderTtsVoice ReaderTtsVoice::fromJson(const QJsonObject& json)
{
    ReaderTtsVoice voice;
    voice.id = voiceJsonText(json.value(QStringLiteral("id")));
    voice.name = voiceJsonText(json.value(QStringLiteral("name")));
    voice.locale = voiceJsonText(json.value(QStringLiteral("locale")));
    const QJsonValue raw = json.value(QStringLiteral("rawData"));
    // Not an error: the map stays empty, and engineData then falls back to name and locale.
    if (raw.isUndefined() || raw.isNull()) {
        return voice;
    }
    if (!raw.isObject()) {
        throw FormatError(QStringLiteral("Voice rawData is not a map"));
    }
    const QJsonObject map = raw.toObject();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        // No conversion here, unlike id and name: a number such as 1 throws, with its key in the
        // message.
        if (!it.value().isString()) {
            throw FormatError(QStringLiteral("Voice rawData holds a value that is not text: ") + it.key());
        }
        voice.rawData.insert(it.key(), it.value().toString());
    }
    return voice;
}

ReaderTtsVoice ReaderTtsVoice::fromEngineData(const QMap<QString, QString>& data)
{
    ReaderTtsVoice voice;
    voice.name = data.value(QStringLiteral("name"));
    voice.locale = data.value(QStringLiteral("locale"));
    const QString identifier = data.value(QStringLiteral("identifier"));
    // Without an identifier, "Anna" and "de-DE" give "Anna|de-DE". Equality compares ids alone, so
    // this text decides which voices count as the same.
    voice.id = identifier.isEmpty() ? voice.name + QLatin1Char('|') + voice.locale : identifier;
    voice.rawData = data;
    return voice;
}

QMap<QString, QString> ReaderTtsVoice::engineData() const
{
    if (!rawData.isEmpty()) {
        return rawData;
    }
    return {{QStringLiteral("name"), name}, {QStringLiteral("locale"), locale}};
}
