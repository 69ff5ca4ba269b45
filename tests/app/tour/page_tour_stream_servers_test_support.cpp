// Tour rows of the stream library against servers that fail as real ones do: a port that
// refuses the connection, and a server that takes it and never answers (the loading state
// with its Cancel, and the error once the connector's own time-out passed), for a WebDAV,
// an FTP and an OPDS mount.
#include "tests/app/tour/page_tour_test_support.h"

#include "app/page_controller/cloud_mount_controller.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/service/cloud/mount_connector_factory.h"
#include "app/ui/library/stream_library_view.h"
#include "app/user_page/book_room_page.h"
#include "app/user_page/main_page.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "tests/support/async_test.h"
#include "tests/support/fake_stream_cloud.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <utility>

using namespace tour;

namespace {

// Takes every connection and says nothing; what it took goes with it.
class SilentServer : public QTcpServer {
public:
    SilentServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this]() {
            while (QTcpSocket* socket = nextPendingConnection()) {
                socket->setParent(this);
            }
        });
        listen(QHostAddress::LocalHost);
    }
};

// The connector options and stand-ins the other rows set, put back as the row is left.
struct TourServerSaved {
    MountConnectorOptions options;
    std::shared_ptr<CloudInterface> anyMount;
};

std::optional<TourServerSaved>& tourServerSaved()
{
    static std::optional<TourServerSaved> saved;
    return saved;
}

std::unique_ptr<SilentServer>& tourSilentServer()
{
    static std::unique_ptr<SilentServer> server;
    return server;
}

quint16 deadPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// The address of a mount of this kind on the port.
QString tourServerAddress(const QString& type, quint16 port)
{
    if (type == QLatin1String("ftp")) {
        return QStringLiteral("ftp://127.0.0.1:%1/").arg(port);
    }
    if (type == QLatin1String("opds")) {
        return QStringLiteral("http://127.0.0.1:%1/opds").arg(port);
    }
    return QStringLiteral("http://127.0.0.1:%1/dav/").arg(port);
}

// "dead": a refused port; "silent": the wait, with Cancel; "silent-timeout": the wait's end.
QWidget* tourServerState(TourApp& app, const QString& type, const QString& state)
{
    auto* stream = ControllerRegistry::instance().find<StreamBookController>();
    auto* mounts = ControllerRegistry::instance().find<CloudMountController>();
    std::optional<CloudMount> chosen;
    for (const CloudMount& offered : mounts->activatedMounts()) {
        if (offered.type == type) {
            chosen = offered;
            break;
        }
    }
    if (!chosen) {
        ADD_FAILURE() << "the tour's library offers no " << type.toStdString() << " mount";
        return nullptr;
    }
    // The mount's real connector, not a stand-in.
    tourServerSaved() = TourServerSaved{fakeStreamMounts().connectorOptions(), fakeStreamMounts().anyMount};
    fakeStreamMounts().anyMount.reset();
    MountConnectorOptions options = fakeStreamMounts().connectorOptions();
    const std::chrono::seconds wait(state == QLatin1String("silent-timeout") ? 1 : 120);
    options.http.connectTimeout = wait;
    options.serverWait = wait;
    fakeStreamMounts().setConnectorOptions(options);
    quint16 port = 0;
    if (state == QLatin1String("dead")) {
        port = deadPort();
    } else {
        tourSilentServer() = std::make_unique<SilentServer>();
        port = tourSilentServer()->serverPort();
    }
    chosen->libraryPath = QStringLiteral("/");
    chosen->flatMode = false;
    chosen->url = tourServerAddress(type, port);
    QWidget* page = app.mainPage->topPage(0);
    mounts->selectStreamMount(*chosen);
    auto* library = qobject_cast<BookRoomPage*>(page);
    if (state == QLatin1String("silent")) {
        launchDetached([](StreamBookController* target, CloudMount mount) -> QCoro::Task<> {
            co_await target->connectToMount(mount);
        }(stream, *chosen), QStringLiteral("tour silent server"));
        EXPECT_TRUE(processEventsUntil([&]() {
            return library && library->streamView() && library->streamView()->findChild<QWidget*>(QStringLiteral("streamCancelLoading"));
        })) << "the loading state offers a way out";
        // Looked at once the page above the listing (the day's reading) has settled.
        for (int round = 0; round < 5; ++round) {
            library->streamView()->viewport()->repaint();
            drainEvents();
        }
        return page;
    }
    // Far past the one-second time-out: only a hang fails here.
    auto done = std::make_shared<bool>(false);
    launchDetached([](StreamBookController* target, CloudMount mount, std::shared_ptr<bool> end) -> QCoro::Task<> {
        co_await target->connectToMount(mount);
        *end = true;
    }(stream, *chosen, done), QStringLiteral("tour failing server"));
    EXPECT_TRUE(processEventsUntil([&]() { return *done; }, std::chrono::seconds(90)));
    EXPECT_TRUE(stream->listing().error().has_value()) << "the page says why";
    drainEvents();
    return page;
}

void tourLeaveServerState(TourApp&)
{
    if (auto* stream = ControllerRegistry::instance().tryFind<StreamBookController>()) {
        stream->cancelLoading();
    }
    if (auto* mounts = ControllerRegistry::instance().tryFind<CloudMountController>()) {
        mounts->selectStreamMount(std::nullopt);
    }
    if (auto* stream = ControllerRegistry::instance().tryFind<StreamBookController>()) {
        stream->disconnect();
    }
    if (const std::optional<TourServerSaved> saved = std::exchange(tourServerSaved(), std::nullopt)) {
        fakeStreamMounts().setConnectorOptions(saved->options);
        fakeStreamMounts().anyMount = saved->anyMount;
    }
    tourSilentServer().reset();
    drainEvents();
}

} // namespace

void addStreamServerTourRoutes(const std::function<void(TourRoute)>& add)
{
    // The WebDAV rows keep their names; the others are named after their kind.
    for (const char* kind : {"webdav", "ftp", "opds"}) {
        const QString type = QString::fromLatin1(kind);
        const QString prefix = type == QLatin1String("webdav") ? QStringLiteral("mount/server-")
                                                               : QStringLiteral("mount/") + type + QStringLiteral("-server-");
        for (const char* name : {"dead", "silent", "silent-timeout"}) {
            const QString state = QString::fromLatin1(name);
            add({prefix + state, "mount", [type, state](TourApp& app) { return tourServerState(app, type, state); },
                 TourLeave::stays, {}, {}, tourLeaveServerState});
        }
    }
}
