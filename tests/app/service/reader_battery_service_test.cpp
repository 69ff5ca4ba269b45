/*
 * Reads a battery level over D-Bus from a fake UPower device, on a message bus started for each
 * test, so the machine's own battery plays no part. The fixture starts the daemon, reads its
 * address from standard output and opens one connection for the provider and one for the client. A
 * test registers its device with provide and then reads through the client. The last test bypasses
 * the bus with an injected source.
 */
#include "app/service/reader_battery_service.h"

#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QDBusConnectionInterface>
#include <QProcess>
#include <QStandardPaths>

namespace {

// UPower's display device as the reader sees it: two properties on one interface.
class FakeDisplayDevice : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.UPower.Device")
    Q_PROPERTY(double Percentage READ percentage)
    Q_PROPERTY(bool IsPresent READ isPresent)
public:
    // Set by the test between reads. The properties have no change signal, so a new value is seen
    // only by asking again.
    double percent = 0;
    bool present = false;
    double percentage() const { return percent; }
    bool isPresent() const { return present; }
};

const QString kService = QStringLiteral("org.freedesktop.UPower");
const QString kPath = QStringLiteral("/org/freedesktop/UPower/devices/DisplayDevice");

} // namespace

// A private message bus of our own, with a stand-in UPower on a second connection.
class ReaderBatteryServiceTest : public ::testing::Test {
protected:
    // A skip or a failed assertion here leaves out the test body, but TearDown still runs and has
    // to cope with connections never made and a daemon never started.
    void SetUp() override
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty()) {
            GTEST_SKIP() << "no dbus-daemon";
        }
        // Without --nofork the daemon would detach, and terminating bus_ would no longer reach it.
        // The address goes to descriptor 1, which QProcess captures.
        bus_.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                            QStringLiteral("--print-address=1")});
        ASSERT_TRUE(bus_.waitForStarted(60000));
        // The address may arrive in pieces, so output is gathered until the newline that ends it.
        ASSERT_TRUE(processEventsUntil([this] {
            bus_.waitForReadyRead(100);
            address_ += QString::fromUtf8(bus_.readAllStandardOutput());
            return address_.contains(QLatin1Char('\n'));
        }));
        address_ = address_.trimmed();
        // Two names make two separate connections, so a read really crosses the bus between two
        // peers.
        provider_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address_, QStringLiteral("battery-provider")));
        client_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address_, QStringLiteral("battery-client")));
        ASSERT_TRUE(provider_->isConnected());
        ASSERT_TRUE(client_->isConnected());
    }
    void TearDown() override
    {
        // The handles go first, because a connection stays open while a QDBusConnection still
        // refers to it.
        client_.reset();
        provider_.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("battery-client"));
        QDBusConnection::disconnectFromBus(QStringLiteral("battery-provider"));
        if (bus_.state() != QProcess::NotRunning) {
            bus_.terminate();
            bus_.waitForFinished(60000);
        }
    }

    void provide(FakeDisplayDevice& device)
    {
        // The object is registered before the name, so a client that finds the service also finds
        // its device. The connection does not own the device, which must live as long as it is
        // read.
        ASSERT_TRUE(provider_->registerObject(kPath, &device, QDBusConnection::ExportAllProperties));
        ASSERT_TRUE(provider_->registerService(kService));
    }

    QProcess bus_;
    QString address_;
    std::unique_ptr<QDBusConnection> provider_;
    std::unique_ptr<QDBusConnection> client_;
};

TEST_F(ReaderBatteryServiceTest, NoServiceGivesNoLevel)
{
    // Here the bus works but nobody holds the UPower name; the next line passes a connection that
    // was never opened. Neither may throw.
    EXPECT_EQ(runTask(ReaderBatteryService::readUPower(*client_)), std::nullopt);
    EXPECT_EQ(runTask(ReaderBatteryService::readUPower(QDBusConnection(QStringLiteral("never-connected")))), std::nullopt);
}

TEST_F(ReaderBatteryServiceTest, ThePresentDisplayDeviceGivesItsRoundedChargeAndNoBatteryNone)
{
    FakeDisplayDevice device;
    provide(device);
    struct Case {
        bool present;
        double percent;
        std::optional<int> level;
    };
    // Charge is rounded and held to at most 100, so 99.6 and 140 both give 100. A present battery
    // at 0 gives 0, which is distinct from no level at all.
    const Case cases[] = {
        {true, 64.4, 64},
        {true, 99.6, 100},
        {true, 0, 0},
        {true, 140, 100},
        {false, 80, std::nullopt}, // a desktop without a battery
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.percent);
        device.present = c.present;
        device.percent = c.percent;
        EXPECT_EQ(runTask(ReaderBatteryService::readUPower(*client_)), c.level);
    }
}

TEST_F(ReaderBatteryServiceTest, AnInjectedSourceStandsInForTheSystem)
{
    ReaderBatteryService::setSource([]() -> QCoro::Task<std::optional<int>> { co_return 42; });
    EXPECT_EQ(runTask(ReaderBatteryService::level()), 42);
    // The source is set on the class, so without this reset later tests in the process would still
    // read 42.
    ReaderBatteryService::setSource({});
}

#include "reader_battery_service_test.moc"
