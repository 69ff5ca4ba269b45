#pragma once

#include <QDBusArgument>
#include <QDBusMessage>
#include <QObject>
#include <QVariantMap>

// Counts the PropertiesChanged signals of the media session that carry its Metadata.
class MprisChangeCounter : public QObject {
    Q_OBJECT
public:
    int metadataChanges = 0;
public slots:
    void deliver(const QDBusMessage& message)
    {
        const QVariantMap changed = qdbus_cast<QVariantMap>(message.arguments().value(1));
        metadataChanges += changed.contains(QStringLiteral("Metadata")) ? 1 : 0;
    }
};
