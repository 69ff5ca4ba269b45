#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>

// A voice of a speech engine, as the engine names it. Stored as the JSON of `toJson`.
struct ReaderTtsVoice {
    QString id;
    QString name;
    QString locale;
    // What the engine needs to speak with the voice.
    QMap<QString, QString> rawData;

    bool operator==(const ReaderTtsVoice& other) const { return id == other.id; }

    QJsonObject toJson() const;
    // Fails with a FormatError when "rawData" is present but not a map of texts.
    static ReaderTtsVoice fromJson(const QJsonObject& json);
    // From a voice map of the system's speech facility: "identifier", else "name|locale".
    static ReaderTtsVoice fromEngineData(const QMap<QString, QString>& data);
    // `rawData`, or "name" and "locale" when it is empty.
    QMap<QString, QString> engineData() const;
};
