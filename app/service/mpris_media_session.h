#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <optional>

class TtsMediaHandler;

// The speech media session on the desktop: MPRIS ("org.mpris.MediaPlayer2" and its
// ".Player") on the session bus, read from a media handler and sending its commands
// back to it. Changes go out as PropertiesChanged.
class MprisMediaSession : public QObject {
    Q_OBJECT
public:
    // On the session bus unless a bus was set for tests.
    explicit MprisMediaSession(TtsMediaHandler& handler, QObject* parent = nullptr);
    static void setBusForTesting(std::optional<QDBusConnection> bus);
    ~MprisMediaSession() override;

    // Registers the service and the object; false when there is no session bus or the
    // name cannot be had.
    bool start();
    const QString& serviceName() const { return serviceName_; }

    // "/top/tarvo/reader/track/" and the key with every character outside [A-Za-z0-9]
    // written as "_" and its hex code.
    static QString trackIdFor(const QString& key);

    TtsMediaHandler* handler() const { return handler_; }
    QString playbackStatus() const;
    QVariantMap metadata() const;

private:
    void publish(const QString& interface, const QVariantMap& changed);

    QDBusConnection bus_;
    QPointer<TtsMediaHandler> handler_;
    QString serviceName_;
    bool registered_ = false;
};
