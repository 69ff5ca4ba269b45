#include "app/page_controller/sync_service_controller.h"
#include "app/service/cloud/webdav_service.h"
#include "app/user_page/setting_pages/sync_settings.h"
#include "app/user_widget/settings/settings_items.h"
#include "tests/app/main_controller/settings_controller_test_support.h"
#include "tests/support/toast_recorder.h"

#include <QLineEdit>
#include <QPushButton>
#include <QUuid>

namespace {

class SyncSettingsTest : public SettingsControllerFixture {
protected:
    void SetUp() override
    {
        SettingsControllerFixture::SetUp();
        ControllerRegistry::instance().put(std::make_unique<SyncServiceController>());
    }
    void TearDown() override
    {
        ControllerRegistry::instance().remove<SyncServiceController>();
        SettingsControllerFixture::TearDown();
    }
    QString secret(const QString& key) { return runTask(secure->getSecureData(key, QStringLiteral("(absent)"))); }
};

TEST_F(SyncSettingsTest, TheFormSavesWhatTheParserAcceptsAndSyncStaysOffWhenTheTargetCannotBeReached)
{
    ToastRecorder toasts;
    SettingsPageController& settings = start();
    runTask(settings.setSyncType(QStringLiteral("smb")));
    SyncSettings page;
    page.resize(900, 700);
    page.show();
    drainEvents();
    page.addressField()->setText(QStringLiteral("nas.local/Books"));
    page.passwordField()->setText(QStringLiteral("pw"));
    runTask(SyncSettings::saveTarget(&page));
    EXPECT_TRUE(toasts.saw("Expected smb://host/share/path"));
    EXPECT_EQ(secret(QStringLiteral("syncSmbPassword")), QStringLiteral("(absent)"));

    // The form follows the chosen type, filled with what is held.
    runTask(settings.setSyncType(QStringLiteral("webdav")));
    drainEvents();
    EXPECT_TRUE(page.addressField()->text().isEmpty());
    EXPECT_EQ(page.passwordField()->echoMode(), QLineEdit::Password);
    page.addressField()->setText(QStringLiteral("http://127.0.0.1:1/dav/"));
    page.accountField()->setText(QStringLiteral("me"));
    page.passwordField()->setText(QStringLiteral("pw"));
    runTask(SyncSettings::saveTarget(&page));
    EXPECT_TRUE(toasts.saw("Save Success"));
    EXPECT_EQ(secret(QStringLiteral("webdavPassword")), QStringLiteral("pw"));

    page.findChild<SwitchSettingsItem*>(QStringLiteral("syncSwitch"))->toggle()->click();
    ASSERT_TRUE(processEventsUntil([&toasts]() { return toasts.saw("Connection Failed"); }));
    drainEvents();
    EXPECT_FALSE(settings.syncState());
    EXPECT_FALSE(page.findChild<SwitchSettingsItem*>(QStringLiteral("syncSwitch"))->toggle()->isChecked());
    EXPECT_EQ(page.addressField()->text(), QStringLiteral("http://127.0.0.1:1/dav/"));
}

TEST_F(SyncSettingsTest, TurningSyncOnWithAReachableTargetRunsTheFirstSync)
{
    QString address = qEnvironmentVariable("TARVO_TEST_WEBDAV");
    if (address.isEmpty()) {
        GTEST_SKIP() << "the WebDAV test server is not running (scripts/test-services.sh)";
    }
    const QString user = qEnvironmentVariable("TARVO_TEST_WEBDAV_USER");
    const QString password = qEnvironmentVariable("TARVO_TEST_WEBDAV_PASSWORD");
    const QString folder = QStringLiteral("switch-") + QUuid::createUuid().toString(QUuid::Id128);
    WebdavService server;
    ASSERT_TRUE(runTask(server.connect(address, user, password)));
    runTask(server.createFolder(QLatin1Char('/') + folder));
    address += folder + QLatin1Char('/');
    ToastRecorder toasts;
    SettingsPageController& settings = start();
    ASSERT_TRUE(runTask(settings.saveSyncWebdav(address, user, password)));
    SyncSettings page;
    page.resize(900, 700);
    page.show();
    drainEvents();
    page.findChild<SwitchSettingsItem*>(QStringLiteral("syncSwitch"))->toggle()->click();
    ASSERT_TRUE(processEventsUntil([&toasts]() { return toasts.saw("Sync Complete") || toasts.saw("Connection Failed"); }));
    EXPECT_TRUE(settings.syncState());
    EXPECT_TRUE(runTask(server.checkFileExist(QLatin1Char('/') + folder + QStringLiteral("/tarvo_reader/book.db"))));
    EXPECT_TRUE(toasts.saw("Syncing"));
}

} // namespace
