/*
 * Exposes the speech media session on D-Bus through two adaptors, one for the application and one
 * for the player. Reads are answered from the session and its handler or with fixed values, and
 * transport commands are started on the handler through run. The handler is fetched afresh for
 * each use and may be null.
 */
#pragma once

#include "app/service/mpris_media_session.h"
#include "app/service/tts_media_handler.h"
#include "platform/background_task.h"

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QStringList>

// The two MPRIS interfaces of the speech media session.
namespace detail {

class MprisRootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QStringList SupportedUriSchemes READ none)
    Q_PROPERTY(QStringList SupportedMimeTypes READ none)
public:
    explicit MprisRootAdaptor(QObject* parent) : QDBusAbstractAdaptor(parent) {}
    bool canQuit() const { return false; }
    bool canRaise() const { return false; }
    bool hasTrackList() const { return false; }
    QString identity() const { return QStringLiteral("Tarvo Reader"); }
    // Shared by the two list properties: the application announces no addresses or file types it
    // could be asked to open.
    QStringList none() const { return {}; }
public slots:
    void Raise() {}
    void Quit() {}
};

// The session is both the source of the values and, as the constructor is called, the parent
// object, so it outlives this adaptor and session_ needs no ownership.
class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(double Rate READ rate WRITE setRate)
    Q_PROPERTY(double MinimumRate READ minimumRate)
    Q_PROPERTY(double MaximumRate READ maximumRate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(bool CanGoNext READ yes)
    Q_PROPERTY(bool CanGoPrevious READ yes)
    Q_PROPERTY(bool CanPlay READ yes)
    Q_PROPERTY(bool CanPause READ yes)
    Q_PROPERTY(bool CanSeek READ no)
    Q_PROPERTY(bool CanControl READ yes)
public:
    MprisPlayerAdaptor(MprisMediaSession* session, QObject* parent) : QDBusAbstractAdaptor(parent), session_(session) {}
    QString playbackStatus() const { return session_->playbackStatus(); }
    double rate() const
    {
        // Without a handler the normal speed, 1.0, is reported.
        TtsMediaHandler* handler = session_->handler();
        return handler ? handler->playbackState().speed : 1.0;
    }
    // The rate is the speech service's; the system does not set it.
    void setRate(double) {}
    double minimumRate() const { return 0.1; }
    double maximumRate() const { return 3.0; }
    QVariantMap metadata() const { return session_->metadata(); }
    double volume() const { return 1.0; }
    void setVolume(double) {}
    qlonglong position() const { return 0; }
    // The capability properties share yes and no as their getters, so changing either return value
    // changes several properties at once.
    bool yes() const { return true; }
    bool no() const { return false; }

public slots:
    void Next() { run(&TtsMediaHandler::skipToNext, "next"); }
    void Previous() { run(&TtsMediaHandler::skipToPrevious, "previous"); }
    void Pause() { run(&TtsMediaHandler::pause, "pause"); }
    void Play() { run(&TtsMediaHandler::play, "play"); }
    void Stop() { run(&TtsMediaHandler::stop, "stop"); }
    void PlayPause()
    {
        TtsMediaHandler* handler = session_->handler();
        // Paused and idle states both lead to Play. With no handler Play is reached as well, and
        // run then does nothing.
        if (handler && handler->playbackState().playing) {
            Pause();
        } else {
            Play();
        }
    }
    // Seeking is declared unavailable through CanSeek, and Position stays at 0, so these calls are
    // accepted without effect.
    void Seek(qlonglong) {}
    void SetPosition(const QDBusObjectPath&, qlonglong) {}
    void OpenUri(const QString&) {}

private:
    // Takes a pointer to one of the handler's coroutine methods. The task is created only once a
    // handler is known to exist, and it is not awaited here; the name gives it a label such as
    // "media control next".
    void run(QCoro::Task<> (TtsMediaHandler::*command)(), const char* name)
    {
        if (TtsMediaHandler* handler = session_->handler()) {
            launchDetached((handler->*command)(), QStringLiteral("media control ") + QLatin1String(name));
        }
    }
    MprisMediaSession* session_;
};

} // namespace detail
