/*
 * Publishes the state of the speech handler on the session bus so that desktop media controls can
 * show and steer it. The constructor creates the adaptors and listens to the handler, but nothing
 * is sent until start has claimed a bus name and registered the object. From then on the handler's
 * signals go out through publish as property changes, built by the same functions that answer
 * property reads.
 */
#include "app/service/mpris_media_session.h"

#include "app/service/mpris_adaptors.h"
#include "app/service/tts_media_handler.h"
#include "platform/background_task.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QStringList>

namespace {
// Registration, removal and the change signal must all use this one path, or clients would not
// link a signal to the object.
const QString kMprisPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
} // namespace



namespace detail {
static std::optional<QDBusConnection>& mprisTestBus()
{
    static std::optional<QDBusConnection> bus;
    return bus;
}
} // namespace detail

// start copies this connection into bus_, so it has to be set before start is called.
void MprisMediaSession::setBusForTesting(std::optional<QDBusConnection> bus)
{
    detail::mprisTestBus() = std::move(bus);
}

// bus_ begins as a connection name that was never opened. If start finds neither a test bus nor a
// session address, isConnected is therefore false and start gives up.
MprisMediaSession::MprisMediaSession(TtsMediaHandler& handler, QObject* parent)
    : QObject(parent), bus_(QStringLiteral("tarvo-mpris-unconnected")), handler_(&handler)
{
    // Adaptors have to be children of the registered object for ExportAdaptors to find them, which
    // also leaves their deletion to Qt.
    new detail::MprisRootAdaptor(this);
    new detail::MprisPlayerAdaptor(this, this);
    connect(&handler, &TtsMediaHandler::playbackStateChanged, this, [this] {
        if (!handler_) {
            return;
        }
        publish(kPlayerInterface, {{QStringLiteral("PlaybackStatus"), playbackStatus()},
                                   {QStringLiteral("Rate"), handler_->playbackState().speed}});
    });
    connect(&handler, &TtsMediaHandler::mediaItemChanged, this,
            [this] { publish(kPlayerInterface, {{QStringLiteral("Metadata"), metadata()}}); });
}

MprisMediaSession::~MprisMediaSession()
{
    if (registered_) {
        bus_.unregisterObject(kMprisPath);
        bus_.unregisterService(serviceName_);
    }
}

bool MprisMediaSession::start()
{
    if (registered_) {
        return true;
    }
    if (detail::mprisTestBus()) {
        bus_ = *detail::mprisTestBus();
    } else if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        // Without an address Qt would try to launch a bus of its own.
        bus_ = QDBusConnection::sessionBus();
    }
    QDBusConnection& bus = bus_;
    if (!bus.isConnected()) {
        return false;
    }
    // A second running copy takes an instance name, as MPRIS allows.
    const QString base = QStringLiteral("org.mpris.MediaPlayer2.tarvo");
    QString name = base;
    // Registration fails when another process owns the name. Process 4242 would then use
    // "org.mpris.MediaPlayer2.tarvo.instance4242".
    if (!bus.registerService(name)) {
        name = base + QStringLiteral(".instance") + QString::number(QCoreApplication::applicationPid());
        if (!bus.registerService(name)) {
            return false;
        }
    }
    if (!bus.registerObject(kMprisPath, this, QDBusConnection::ExportAdaptors)) {
        // The name is given back so that a failed start leaves nothing behind and can be tried
        // again.
        bus.unregisterService(name);
        return false;
    }
    serviceName_ = name;
    registered_ = true;
    return true;
}

// A D-Bus path element allows letters, digits and underscores, so other bytes become "_" and two
// hex digits: "a-1" ends in "a_2d1". The underscore itself turns into "_5f" and so cannot pass for
// the start of an escape.
QString MprisMediaSession::trackIdFor(const QString& key)
{
    QString path = QStringLiteral("/top/tarvo/reader/track/");
    const QByteArray bytes = key.toUtf8();
    if (bytes.isEmpty()) {
        return path + QStringLiteral("none");
    }
    for (const char c : bytes) {
        // char may be signed, and a UTF-8 byte such as 0xC3 would then be negative and print
        // wrongly as hex.
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')) {
            path += QChar(u);
        } else {
            path += QStringLiteral("_%1").arg(u, 2, 16, QLatin1Char('0'));
        }
    }
    return path;
}

QString MprisMediaSession::playbackStatus() const
{
    // Idle is tested first and wins over the playing flag.
    if (!handler_ || handler_->playbackState().idle) {
        return QStringLiteral("Stopped");
    }
    return handler_->playbackState().playing ? QStringLiteral("Playing") : QStringLiteral("Paused");
}

QVariantMap MprisMediaSession::metadata() const
{
    QVariantMap map;
    if (!handler_ || !handler_->mediaItem()) {
        map.insert(QStringLiteral("mpris:trackid"),
                   QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack"))));
        return map;
    }
    const TtsMediaItem& item = *handler_->mediaItem();
    map.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(trackIdFor(item.id))));
    map.insert(QStringLiteral("xesam:title"), item.title);
    map.insert(QStringLiteral("xesam:album"), item.album);
    if (item.artist) {
        // MPRIS defines the artist as a list of strings, so even a single name is wrapped in one.
        map.insert(QStringLiteral("xesam:artist"), QStringList{*item.artist});
    }
    if (item.artwork) {
        map.insert(QStringLiteral("mpris:artUrl"), item.artwork->toString());
    }
    return map;
}

void MprisMediaSession::publish(const QString& interface, const QVariantMap& changed)
{
    if (!registered_) {
        return;
    }
    QDBusMessage signal = QDBusMessage::createSignal(kMprisPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    // The signal carries the interface, the new values, and the names of properties to be read
    // again. The last list is empty because the values themselves are sent.
    signal << interface << changed << QStringList();
    bus_.send(signal);
}

