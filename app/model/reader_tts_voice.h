#pragma once

#include <QString>
#include <QVariantMap>

// A voice of a speech engine, as the engine names it.
struct ReaderTtsVoice {
    QString id;
    QString name;
    QString locale;
    QVariantMap raw;

    bool operator==(const ReaderTtsVoice& other) const { return id == other.id; }
};
