#include "app/database_controller/database_controller.h"
#include "app/generated/l10n.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "app/service/cloud/cloud_oauth_pending_store.h"
#include "app/service/cloud/mount_connector_factory.h"
#include "app/service/cloud/smb_service.h"
#include "app/service/cloud/webdav_service.h"
#include "app/service/keychain_store.h"
#include "app/service/main_controller.h"
#include "app/service/secure_storage_service.h"
#include "app/service/sync_credential_crypto.h"
#include "app/database_controller/database_controller_cloud_mount_operations.h"
#include "app/user_page/cloud_drive_auth_page.h"
#include "app/user_page/setting_pages/baidu_netdisk_auth_page.h"
#include "app/user_page/setting_pages/baidu_netdisk_edit_page.h"
#include "app/user_page/setting_pages/komga_edit_page.h"
#include "app/user_widget/baidu_account_card.h"
#include "app/user_page/setting_pages/local_folder_edit_form.h"
#include "app/user_page/setting_pages/local_folder_edit_page.h"
#include "app/user_page/setting_pages/web_dav_edit_form.h"
#include "app/user_page/setting_pages/opds_edit_page.h"
#include "app/user_page/setting_pages/sync_credential_key_dialog.h"
#include "app/user_page/setting_pages/web_dav_edit_page.h"
#include "app/user_widget/desktop_dialog.h"
#include "app/user_widget/settings/mount_advanced_settings.h"
#include "tests/app/service/cloud/cloud_standin_test_support.h"
#include "tests/app/service/scripted_http_server_test_support.h"
#include "app/user_widget/baidu_folder_picker.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/settings/cache_size_item.h"
#include "app/user_widget/settings/settings_items.h"
#include "app/user_widget/settings/url_input_row.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/locale_code.h"
#include "platform/preferences_store.h"
#include "tests/app/service/cloud/cloud_standins.h"
#include "tests/support/async_test.h"
#include "tests/support/memory_keychain.h"
#include "tests/support/recording_user_notice.h"
#include "tests/support/removed_library_database.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QJsonDocument>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QScrollArea>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>
#include <QToolButton>

namespace {

// The mount controller on a fresh database and an in-memory keychain, under a shown
// page, with every toast and question recorded.
class MountEditPagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        removeLibraryDatabase();
        MainController::setCachedPrefs(runTask(PreferencesStore::open(prefs.filePath(u"p.ini"_qs))));
        main = ControllerRegistry::instance().put(std::make_unique<MainController>());
        notice = RecordingUserNotice::install();
        SyncCredentialCrypto::setSecureStorageForTesting(secure.get());
        runAwait(S::load(LocaleCode(u"en"_qs)));
        runTask(DatabaseController::instance().database());
        page = std::make_unique<QWidget>();
        page->resize(1000, 800);
        page->show();
        QApplication::setActiveWindow(page.get());
        main->setContext(page.get());
        mounts = ControllerRegistry::instance().put(std::make_unique<CloudMountController>());
        mounts->setSecureStorageForTesting(secure.get());
        runAwait(mounts->initialDataReady());
    }
    void TearDown() override
    {
        page.reset();
        drainEvents();
        ControllerRegistry::instance().clear();
        SyncCredentialCrypto::setSecureStorageForTesting(nullptr);
        if (notice) { // not set up when a case skips
            notice->uninstall();
        }
        removeLibraryDatabase();
        MainController::setCachedPrefs(nullptr);
    }
    template <typename Form>
    Form* formOf(DefaultModalBottomSheet* sheet)
    {
        Form* form = nullptr;
        processEventsUntil([&]() { return (form = sheet ? sheet->findChild<Form*>() : nullptr) != nullptr; });
        return form;
    }
    // Runs a form's action; `answers` are pressed, one per question, as they come.
    void run(QCoro::Task<> task, QList<int> answers = {})
    {
        bool done = false;
        launchDetached(
            [](QCoro::Task<> t, bool* flag) -> QCoro::Task<> {
                co_await std::move(t);
                *flag = true;
            }(std::move(task), &done),
            u"test"_qs);
        // The task starts at once: its first question may already be open.
        const auto waiting = [this]() -> RecordingUserNotice::RecordedShown* {
            for (const auto& shown : notice->open) {
                if (!shown->isClosed()) {
                    return shown.get();
                }
            }
            return nullptr;
        };
        while (!done) {
            ASSERT_TRUE(processEventsUntil([&]() { return done || waiting() != nullptr; }));
            if (!done) {
                ASSERT_FALSE(answers.isEmpty()) << "unexpected question " << notice->questions.back().title.toStdString();
                waiting()->choose(answers.takeFirst());
            }
        }
        EXPECT_TRUE(answers.isEmpty()) << "a question was not asked";
        drainEvents();
    }
    // Waits for the save that runs after the sheet closed, under the loading overlay.
    void settle()
    {
        processEventsUntil([this]() { return !main->isLoading(); });
        drainEvents();
    }
    // "Add Library" on the sheet's form: the picker connects the unsaved mount, goes down
    // the folders by name and selects the last one.
    void pickLibrary(WebDavEditForm* form, DefaultModalBottomSheet* sheet, const QStringList& names)
    {
        launchDetached(form->libraryEditor()->addLibrary(), u"add"_qs);
        BaiduFolderPicker* picker = nullptr;
        ASSERT_TRUE(processEventsUntil([&]() {
            DefaultModalBottomSheet* top = DefaultModalBottomSheet::openOver(page.get());
            picker = top && top != sheet ? top->findChild<BaiduFolderPicker*>() : nullptr;
            return picker && !picker->isLoading();
        }));
        for (const QString& name : names) {
            const QList<CloudFileInfo> folders = picker->folders();
            const auto it = std::find_if(folders.begin(), folders.end(), [&name](const CloudFileInfo& f) { return f.name == name; });
            ASSERT_NE(it, folders.end()) << name.toStdString();
            picker->enterFolder(*it);
            ASSERT_TRUE(processEventsUntil([&]() { return !picker->isLoading(); }));
        }
        const qsizetype before = form->libraries()->value().size();
        picker->selectCurrent();
        ASSERT_TRUE(processEventsUntil([&]() { return form->libraries()->value().size() == before + 1; }));
    }
    QStringList libraryPaths(const std::optional<CloudMount>& mount)
    {
        QStringList paths;
        for (const CloudMountLibrary& library : mounts->librariesForMount(mount ? mount->numericId().value_or(0) : 0)) {
            paths << library.path;
        }
        return paths;
    }
    std::optional<CloudMount> storedMount(const QString& alias)
    {
        for (const CloudMount& mount : mounts->mounts()) {
            if (mount.alias == alias && !mount.parentMountId) {
                return mount;
            }
        }
        return std::nullopt;
    }

    QTemporaryDir prefs;
    MainController* main = nullptr;
    CloudMountController* mounts = nullptr;
    std::shared_ptr<RecordingUserNotice> notice;
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    std::unique_ptr<SecureStorageService> secure = std::make_unique<SecureStorageService>(keychain);
    std::unique_ptr<QWidget> page;
};

TEST_F(MountEditPagesTest, EachServerTypeOffersItsProtocolsHintsAndNotes)
{
    const struct {
        const char* type;
        QStringList protocols;
        const char* portHint;
        const char* pathHint;
        const char* accountHint;
        const char* passwordHint;
        const char* note;
    } cases[] = {
        {"webdav", {"https", "http"}, "Port", "Path", "Account", "password", ""},
        {"smb", {"smb"}, "445", "Share name / subfolder (required)", "Account (optional: DOMAIN\\user)", "password", ""},
        {"ftp", {"ftp"}, "21", "Path", "Account (leave empty for anonymous login)", "password",
         "FTP sends the password unencrypted. Use it only on a network you trust."},
        {"cloudreve", {"https", "http"}, "Port", "Path", "Email", "Password / Token",
         "Enter your Cloudreve V4 site address"},
    };
    for (const auto& c : cases) {
        WebDavEditForm form(*mounts, std::nullopt, QString::fromUtf8(c.type), page.get());
        EXPECT_EQ(form.mainRow()->protocols(), c.protocols) << c.type;
        EXPECT_EQ(form.mainRow()->protocol(), c.protocols.first());
        EXPECT_EQ(form.mainRow()->shownProtocol(), c.protocols.first() + u"://"_qs);
        EXPECT_EQ(form.mainRow()->portField()->placeholderText(), QString::fromUtf8(c.portHint)) << c.type;
        EXPECT_EQ(form.pathField()->placeholderText(), QString::fromUtf8(c.pathHint));
        EXPECT_EQ(form.accountField()->placeholderText(), QString::fromUtf8(c.accountHint));
        EXPECT_EQ(form.backupAccountField()->placeholderText(), QString::fromUtf8(c.accountHint));
        EXPECT_EQ(form.passwordField()->placeholderText(), QString::fromUtf8(c.passwordHint));
        EXPECT_EQ(form.passwordField()->echoMode(), QLineEdit::Password);
        EXPECT_EQ(form.backupPasswordField()->echoMode(), QLineEdit::Password);
        QStringList footers;
        for (const auto* group : form.findChildren<GroupSettings*>()) {
            if (group->footerLabel()) {
                footers << group->footerLabel()->text();
            }
        }
        // The advanced group says where a mount's books appear with its switches off.
        EXPECT_EQ(footers.removeAll(S::current().mountStreamReadingFooter()), 1) << c.type;
        if (*c.note) {
            EXPECT_EQ(footers.size(), 2) << c.type << ": under both credentials";
            EXPECT_TRUE(footers.value(0).startsWith(QString::fromUtf8(c.note))) << c.type;
        } else {
            EXPECT_TRUE(footers.isEmpty()) << c.type;
        }
        ASSERT_EQ(form.libraries()->value().size(), 1);
        EXPECT_EQ(form.libraries()->value()[0].path, u"/"_qs);
        EXPECT_TRUE(form.libraries()->value()[0].flatMode);
        EXPECT_EQ(form.advanced()->values(), MountAdvancedSettings::Values{});
    }
}

TEST_F(MountEditPagesTest, APastedAddressFillsTheFieldsOnceAndThePortTakesDigitsOnly)
{
    WebDavEditForm web(*mounts, std::nullopt, u"webdav"_qs, page.get());
    web.mainRow()->hostField()->insert(u"https://"_qs);
    EXPECT_EQ(web.mainRow()->hostField()->text(), u"https://"_qs) << "no host yet";
    web.mainRow()->hostField()->clear();
    web.mainRow()->hostField()->insert(u"http://me:secret@Dav.Example.com:8443/remote.php/dav"_qs);
    EXPECT_EQ(web.mainRow()->protocol(), u"http"_qs);
    EXPECT_EQ(web.mainRow()->hostField()->text(), u"dav.example.com"_qs);
    EXPECT_EQ(web.mainRow()->hostField()->cursorPosition(), 15);
    EXPECT_EQ(web.mainRow()->portField()->text(), u"8443"_qs);
    EXPECT_EQ(web.pathField()->text(), u"remote.php/dav"_qs);
    EXPECT_TRUE(web.accountField()->text().isEmpty()) << "an account in the address never fills the form";
    EXPECT_TRUE(web.passwordField()->text().isEmpty());
    web.mainRow()->portField()->setText(u"8a0-8"_qs);
    EXPECT_EQ(web.mainRow()->portField()->text(), u"808"_qs);

    WebDavEditForm smb(*mounts, std::nullopt, u"smb"_qs, page.get());
    smb.mainRow()->portField()->setText(u"1445"_qs);
    smb.pathField()->setText(u"Old"_qs);
    smb.mainRow()->hostField()->insert(u"ftp://files.local/pub"_qs);
    EXPECT_EQ(smb.mainRow()->hostField()->text(), u"ftp://files.local/pub"_qs) << "another protocol stays as typed";
    smb.mainRow()->hostField()->setText(u"smb://nas.local/Books/My%20Comics"_qs);
    EXPECT_EQ(smb.mainRow()->hostField()->text(), u"nas.local"_qs);
    EXPECT_TRUE(smb.mainRow()->portField()->text().isEmpty()) << "an SMB paste without a port clears it";
    EXPECT_EQ(smb.pathField()->text(), u"Books/My Comics"_qs);
    EXPECT_EQ(smb.buildMainUrl(), u"smb://nas.local/Books/My%20Comics"_qs);
}

// A whole address pasted from the clipboard into the "Domain" field of every kind of form,
// as a person pastes it (Ctrl+V on the focused field): an IP host with a port is no IPv6
// literal, and what it names is stored as pasted.
TEST_F(MountEditPagesTest, AnAddressPastedFromTheClipboardFillsEachFormsFields)
{
    struct Case {
        const char* type;
        const char* pasted;
        const char* protocol;
        const char* host;
        const char* port;
        const char* path;
        const char* built;
    };
    const Case cases[] = {
        {"opds", "http://127.0.0.1:18391/opds", "http", "127.0.0.1", "18391", "opds", "http://127.0.0.1:18391/opds"},
        {"webdav", "http://127.0.0.1:18391/dav/", "http", "127.0.0.1", "18391", "dav/", "http://127.0.0.1:18391/dav/"},
        {"komga", "https://192.168.1.20:25600/", "https", "192.168.1.20", "25600", "", "https://192.168.1.20:25600"},
        {"kavita", "http://[::1]:5000/kavita", "http", "::1", "5000", "kavita", "http://[::1]:5000/kavita"},
        {"cloudreve", "https://cloud.example.org/", "https", "cloud.example.org", "", "", "https://cloud.example.org"},
        {"ftp", "ftp://127.0.0.1:2121/pub/books", "ftp", "127.0.0.1", "2121", "pub/books", "ftp://127.0.0.1:2121/pub/books"},
        {"smb", "smb://10.0.0.5/Books", "smb", "10.0.0.5", "", "Books", "smb://10.0.0.5/Books"},
    };
    page->show();
    for (const Case& c : cases) {
        WebDavEditForm form(*mounts, std::nullopt, QString::fromUtf8(c.type), page.get());
        form.show();
        QLineEdit* host = form.mainRow()->hostField();
        host->setFocus();
        QApplication::clipboard()->setText(QString::fromUtf8(c.pasted));
        QTest::keyClick(host, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(form.mainRow()->protocol(), QString::fromUtf8(c.protocol)) << c.type;
        EXPECT_EQ(host->text(), QString::fromUtf8(c.host)) << c.type;
        EXPECT_EQ(form.mainRow()->portField()->text(), QString::fromUtf8(c.port)) << c.type;
        EXPECT_EQ(form.pathField()->text(), QString::fromUtf8(c.path)) << c.type;
        EXPECT_EQ(form.buildMainUrl(), QString::fromUtf8(c.built)) << c.type;
    }
}

TEST_F(MountEditPagesTest, TheChecksStopASaveWithTheirMessageAndKeepTheSheetOpen)
{
    const S& s = S::current();
    const auto lastToast = [this]() { return notice->toasts.value(notice->toasts.size() - 1); };
    WebDavEditForm smb(*mounts, std::nullopt, u"smb"_qs, page.get());
    run(smb.confirm());
    EXPECT_EQ(lastToast(), s.aliasRequired());
    smb.aliasField()->setText(u"   "_qs); // blanks pass and are kept as typed
    run(smb.confirm());
    EXPECT_EQ(lastToast(), s.urlRequired());
    smb.mainRow()->hostField()->setText(u"nas.local"_qs);
    run(smb.confirm());
    EXPECT_EQ(lastToast(), s.smbInvalidAddress()) << "no share";
    smb.pathField()->setText(u"Books"_qs);
    smb.backupRow()->hostField()->setText(u"nas2.local"_qs); // no share, but the switch is off
    smb.libraries()->edit()[0].alias = u"  "_qs;
    run(smb.confirm());
    EXPECT_EQ(lastToast(), s.aliasRequired()) << "a library alias of blanks";
    EXPECT_FALSE(smb.isBusy());
    smb.setUseBackup(true);
    run(smb.confirm());
    EXPECT_EQ(lastToast(), s.smbInvalidAddress()) << "the backup is checked while it is on";

    WebDavEditForm ftp(*mounts, std::nullopt, u"ftp"_qs, page.get());
    ftp.mainRow()->hostField()->setText(u"files.local"_qs);
    EXPECT_TRUE(ftp.validateServerUrls()) << "an empty path is the server root";
    for (const char* port : {"0", "70000"}) {
        ftp.mainRow()->portField()->setText(QString::fromUtf8(port));
        EXPECT_FALSE(ftp.validateServerUrls()) << port;
        EXPECT_EQ(lastToast(), s.ftpInvalidAddress());
    }
    EXPECT_TRUE(mounts->mounts().isEmpty());
    EXPECT_TRUE(notice->questions.isEmpty());
}

TEST_F(MountEditPagesTest, LibraryModeAndStreamReadingGoTogetherAndThreadsStayWithinOneToFive)
{
    CloudMount stored;
    stored.id = u"9"_qs;
    stored.type = u"webdav"_qs;
    stored.alias = u"Old"_qs;
    stored.url = u"https://Host:443/dav"_qs;
    stored.streamCacheSize = 300;
    WebDavEditForm form(*mounts, stored, QString(), page.get());
    EXPECT_TRUE(form.mainRow()->portField()->text().isEmpty());
    EXPECT_EQ(form.buildMainUrl(), u"https://Host:443/dav"_qs) << "untouched, the stored text";
    MountAdvancedSettings* advanced = form.advanced();
    EXPECT_EQ(advanced->cacheSizeItem()->shownText(), u"300 MB"_qs);
    EXPECT_EQ(advanced->cacheSizeItem()->menu()->entries().size(), CacheSizeItem::choices().size());
    advanced->setStreamReading(true);
    EXPECT_TRUE(advanced->values().libraryMode);
    advanced->setLibraryMode(false);
    EXPECT_FALSE(advanced->values().streamReading);
    advanced->setLibraryMode(true);
    EXPECT_FALSE(advanced->values().streamReading) << "library mode alone";
    EXPECT_FALSE(advanced->threadCountItem()->increaseButton()->isEnabled());
    EXPECT_FALSE(advanced->threadCountItem()->decreaseButton()->isEnabled());
    advanced->stepThreadCount(1);
    EXPECT_EQ(advanced->values().threadCount, 2) << "multi-thread scan is off";
    advanced->setMultiThreadScan(true);
    for (int i = 0; i < 6; ++i) {
        advanced->stepThreadCount(1);
    }
    EXPECT_EQ(advanced->values().threadCount, 5);
    EXPECT_FALSE(advanced->threadCountItem()->increaseButton()->isEnabled());
    for (int i = 0; i < 6; ++i) {
        advanced->stepThreadCount(-1);
    }
    EXPECT_EQ(advanced->values().threadCount, 1);
    EXPECT_FALSE(advanced->threadCountItem()->decreaseButton()->isEnabled());
    EXPECT_TRUE(advanced->threadCountItem()->increaseButton()->isEnabled());
}

TEST_F(MountEditPagesTest, APasswordOnPlainHttpIsSentOnlyAfterTheUserAgrees)
{
    WebDavEditForm form(*mounts, std::nullopt, u"cloudreve"_qs, page.get());
    form.mainRow()->setProtocol(u"http"_qs);
    form.mainRow()->hostField()->setText(u"127.0.0.1"_qs);
    form.mainRow()->portField()->setText(u"1"_qs);
    form.passwordField()->setText(u"token"_qs);
    run(form.testConnection(), {0}); // Cancel
    ASSERT_EQ(notice->questions.size(), 1);
    EXPECT_EQ(notice->questions[0].title, S::current().cleartextPasswordTitle());
    EXPECT_EQ(notice->questions[0].text, S::current().cleartextPasswordWarning()) << "the reason is in the body";
    EXPECT_EQ(notice->questions[0].answers, QStringList({"Cancel", "Continue"}));
    EXPECT_TRUE(notice->toasts.isEmpty()) << "nothing was sent";
    run(form.testConnection(), {1}); // Continue: asked once, then it connects
    // The failure names the host and why, never the token.
    EXPECT_TRUE(notice->toasts.value(0).startsWith(S::current().testFailed() + u": 127.0.0.1:1: "_qs))
        << notice->toasts.value(0).toStdString();
    EXPECT_GT(notice->toasts.value(0).size(), (S::current().testFailed() + u": 127.0.0.1:1: "_qs).size());
    run(form.testConnection());
    EXPECT_EQ(notice->questions.size(), 2) << "the agreed address is not asked about again";
    form.mainRow()->hostField()->setText(u"localhost"_qs);
    run(form.testConnection(), {0});
    EXPECT_EQ(notice->questions.size(), 3) << "another host asks again";
    for (const QString& toast : notice->toasts) {
        EXPECT_FALSE(toast.contains(u"token"_qs));
    }
}

// A book server's password (or API key) on plain http travels as readable as WebDAV's.
TEST_F(MountEditPagesTest, ABookServerPasswordOnPlainHttpIsAskedAboutToo)
{
    for (const QString type : {u"komga"_qs, u"kavita"_qs}) {
        SCOPED_TRACE(type.toStdString());
        notice->questions.clear();
        notice->toasts.clear();
        WebDavEditForm form(*mounts, std::nullopt, type, page.get());
        form.mainRow()->setProtocol(u"http"_qs);
        form.mainRow()->hostField()->setText(u"127.0.0.1"_qs);
        form.mainRow()->portField()->setText(u"1"_qs);
        form.passwordField()->setText(u"api-key"_qs);
        run(form.testConnection(), {0}); // Cancel
        ASSERT_EQ(notice->questions.size(), 1);
        EXPECT_EQ(notice->questions[0].title, S::current().cleartextPasswordTitle());
        EXPECT_TRUE(notice->toasts.isEmpty()) << "nothing was sent";
        form.mainRow()->setProtocol(u"https"_qs);
        run(form.testConnection());
        EXPECT_EQ(notice->questions.size(), 1) << "https asks nothing";
    }
}

// A server that takes the connection and says nothing: the test button shows the wait
// and takes no second click until the test ends.
TEST_F(MountEditPagesTest, TheTestButtonIsBusyWhileTheServerHasNotAnswered)
{
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    WebDavEditForm form(*mounts, std::nullopt, u"webdav"_qs, page.get());
    form.mainRow()->setProtocol(u"http"_qs);
    form.mainRow()->hostField()->setText(u"127.0.0.1"_qs);
    form.mainRow()->portField()->setText(QString::number(silent.serverPort()));
    auto* button = form.findChild<QPushButton*>(u"mountTest"_qs);
    ASSERT_NE(button, nullptr);
    const QString idle = button->text();
    QCoro::Task<> test = form.testConnection();
    ASSERT_TRUE(processEventsUntil([&]() { return silent.hasPendingConnections(); }));
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(button->text(), S::current().connecting() + u"…"_qs);
    // The server hangs up on every try.
    ASSERT_TRUE(processEventsUntil([&]() {
        while (silent.hasPendingConnections()) {
            delete silent.nextPendingConnection();
        }
        return test.isReady();
    }));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->text(), idle);
    EXPECT_TRUE(notice->toasts.value(0).startsWith(S::current().testFailed())) << notice->toasts.value(0).toStdString();
}

struct WebdavTestServer {
    QString url = qEnvironmentVariable("TARVO_TEST_WEBDAV");
    QString user = qEnvironmentVariable("TARVO_TEST_WEBDAV_USER");
    QString password = qEnvironmentVariable("TARVO_TEST_WEBDAV_PASSWORD");
};

QString mountEditRefusedAddress()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1/").arg(port);
}

// A server sheet's whole road against rclone WebDAV: test, pick a library three levels
// down, save, reopen, save untouched, then move the mount to another host name.
TEST_F(MountEditPagesTest, AWebDavMountIsTestedPickedSavedAndEditedOnARealServer)
{
    const WebdavTestServer server;
    if (server.url.isEmpty()) {
        GTEST_SKIP() << "No WebDAV server: run scripts/test-services.sh start and export its lines";
    }
    WebdavService dav;
    ASSERT_TRUE(runTask(dav.connect(server.url, server.user, server.password)));
    for (const char* folder : {"/editor", "/editor/a", "/editor/a/b", "/editor/a/b/c"}) {
        if (!runTask(dav.checkFileExist(QString::fromUtf8(folder)))) {
            runTask(dav.createFolder(QString::fromUtf8(folder)));
        }
    }
    DefaultModalBottomSheet* sheet = WebDavEditPage::show(page.get(), *mounts, std::nullopt, u"webdav"_qs);
    auto* form = formOf<WebDavEditForm>(sheet);
    ASSERT_NE(form, nullptr);
    form->aliasField()->setText(u"Shelf"_qs);
    // The main address refuses connections; the backup is the live server.
    form->mainRow()->hostField()->setText(mountEditRefusedAddress());
    form->backupRow()->hostField()->setText(server.url);
    form->backupAccountField()->setText(server.user);
    form->backupPasswordField()->setText(server.password);
    form->setUseBackup(true);
    ASSERT_EQ(form->mainRow()->protocol(), u"http"_qs);
    run(form->testConnection(), {1});
    EXPECT_TRUE(notice->toasts.contains(S::current().testSuccess())) << notice->toasts.join(u" | "_qs).toStdString();

    // "Add Library": the picker connects the unsaved mount and goes down three folders.
    pickLibrary(form, sheet, {u"editor"_qs, u"a"_qs, u"b"_qs});
    ASSERT_EQ(form->libraries()->value().size(), 2);
    EXPECT_EQ(form->libraries()->value()[1].path, u"/editor/a/b/"_qs);
    EXPECT_EQ(form->libraries()->value()[1].alias, u"b"_qs);

    run(form->confirm());
    settle();
    std::optional<CloudMount> saved = storedMount(u"Shelf"_qs);
    ASSERT_TRUE(saved.has_value()) << notice->toasts.join(u" | "_qs).toStdString();
    EXPECT_TRUE(saved->useBackupUrl);
    EXPECT_EQ(saved->backupPassword, server.password);
    EXPECT_EQ(libraryPaths(saved), QStringList({"/", "/editor/a/b/"}));
    EXPECT_TRUE(notice->toasts.contains(S::current().mountAddedForImport()))
        << "a mount that is not streamed has no library in the rail: the user is told where its books are";

    // Reopened and saved untouched: no question, the address as it was.
    const qsizetype asked = notice->questions.size();
    sheet = WebDavEditPage::show(page.get(), *mounts, saved);
    form = formOf<WebDavEditForm>(sheet);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->libraries()->value().size(), 2);
    run(form->confirm(), {1});
    settle();
    EXPECT_EQ(notice->questions.size(), asked + 1) << "only the clear-text question of this sheet";
    EXPECT_EQ(storedMount(u"Shelf"_qs)->url, saved->url);

    // Another host: "Server Changed", then Keep; the library found there stays.
    sheet = WebDavEditPage::show(page.get(), *mounts, storedMount(u"Shelf"_qs));
    form = formOf<WebDavEditForm>(sheet);
    ASSERT_NE(form, nullptr);
    form->mainRow()->hostField()->setText(QUrl(server.url).host() == u"127.0.0.1"_qs ? u"localhost"_qs : u"127.0.0.1"_qs);
    form->mainRow()->portField()->setText(QString::number(QUrl(server.url).port()));
    form->pathField()->setText(QUrl(server.url).path().mid(1));
    form->accountField()->setText(server.user);
    form->passwordField()->setText(server.password);
    run(form->confirm(), {1, 2}); // Continue over http, then Keep
    settle();
    EXPECT_EQ(notice->questions.value(notice->questions.size() - 1).title, S::current().serverChanged());
    saved = storedMount(u"Shelf"_qs);
    ASSERT_TRUE(saved.has_value());
    EXPECT_NE(saved->url, mountEditRefusedAddress());
    EXPECT_EQ(libraryPaths(saved), QStringList({"/", "/editor/a/b/"})) << "kept: the folder exists on the new host";
}

// The other server kinds' road on their real servers (smbd, pyftpdlib and the Cloudreve
// stand-in): a refused password names the host and the reason, then test, pick a library
// three levels down, save, reopen and save untouched, and move to another host name.
TEST_F(MountEditPagesTest, SmbFtpAndCloudreveMountsAreTestedPickedSavedAndEditedOnRealServers)
{
    struct Server {
        QString type;
        QString url;
        QString user;
        QString password;
    };
    const QList<Server> servers{
        {u"smb"_qs, qEnvironmentVariable("TARVO_TEST_SMB"), qEnvironmentVariable("TARVO_TEST_SMB_USER"),
         qEnvironmentVariable("TARVO_TEST_SMB_PASSWORD")},
        {u"ftp"_qs, qEnvironmentVariable("TARVO_TEST_FTP"), qEnvironmentVariable("TARVO_TEST_FTP_USER"),
         qEnvironmentVariable("TARVO_TEST_FTP_PASSWORD")},
        {u"cloudreve"_qs, CloudStandins::available() ? CloudStandins::cloudreveSite() : QString(),
         u"reader@example.com"_qs, u"secret pass"_qs},
    };
    // The stand-ins' state is shared with every other test process: hold it for this case.
    std::optional<CloudStandinsLease> standins;
    if (CloudStandins::available()) {
        standins.emplace();
        mounts->setConnectorOptions({CloudStandins::trusting(), CloudStandins::baiduEndpoints()});
    }
    int ran = 0;
    for (const Server& server : servers) {
        SCOPED_TRACE(server.type.toStdString());
        if (server.url.isEmpty()) {
            continue;
        }
        ++ran;
        const QString top = u"/road-"_qs + server.type;
        if (server.type == u"cloudreve"_qs) {
            for (const QString& folder : {top, top + u"/a"_qs, top + u"/a/b"_qs}) {
                CloudStandins::putFolder(u"cloudreve"_qs, folder);
            }
        } else {
            const std::shared_ptr<CloudInterface> store = createMountConnector(server.type);
            ASSERT_TRUE(runTask(store->connect(server.url, server.user, server.password)));
            for (const QString& folder : {top, top + u"/a"_qs, top + u"/a/b"_qs}) {
                if (!runTask(store->checkFileExist(folder))) {
                    runTask(store->createFolder(folder));
                }
            }
            if (auto* smb = dynamic_cast<SmbService*>(store.get())) {
                runTask(smb->close());
            }
        }
        const QString alias = server.type + u" shelf"_qs;
        DefaultModalBottomSheet* sheet = WebDavEditPage::show(page.get(), *mounts, std::nullopt, server.type);
        auto* form = formOf<WebDavEditForm>(sheet);
        ASSERT_NE(form, nullptr);
        form->aliasField()->setText(alias);
        form->mainRow()->hostField()->setText(server.url); // pasted whole
        form->accountField()->setText(server.user);
        form->passwordField()->setText(u"wrong-pass"_qs);
        notice->toasts.clear();
        run(form->testConnection());
        const QString failed = notice->toasts.value(0);
        EXPECT_TRUE(failed.startsWith(S::current().testFailed() + u": 127.0.0.1:"_qs + QString::number(QUrl(server.url).port()) + u": "_qs))
            << failed.toStdString();
        EXPECT_FALSE(failed.contains(u"wrong-pass"_qs));
        EXPECT_FALSE(failed.contains(server.user));

        form->passwordField()->setText(server.password);
        notice->toasts.clear();
        run(form->testConnection());
        EXPECT_EQ(notice->toasts.value(0), S::current().testSuccess());
        pickLibrary(form, sheet, {top.mid(1), u"a"_qs, u"b"_qs});
        EXPECT_EQ(form->libraries()->value().value(1).path, top + u"/a/b/"_qs);
        run(form->confirm());
        settle();
        std::optional<CloudMount> saved = storedMount(alias);
        ASSERT_TRUE(saved.has_value()) << notice->toasts.join(u" | "_qs).toStdString();
        EXPECT_EQ(saved->url, server.url);
        EXPECT_EQ(saved->password, server.password);
        EXPECT_EQ(libraryPaths(saved), QStringList({"/", top + u"/a/b/"_qs}));

        // Reopened and saved untouched: no question, the stored address as it was.
        const qsizetype asked = notice->questions.size();
        sheet = WebDavEditPage::show(page.get(), *mounts, saved);
        form = formOf<WebDavEditForm>(sheet);
        ASSERT_NE(form, nullptr);
        run(form->confirm());
        settle();
        EXPECT_EQ(notice->questions.size(), asked);
        EXPECT_EQ(storedMount(alias)->url, server.url);

        // Another name of the same host: "Server Changed", Keep, and the library stays.
        sheet = WebDavEditPage::show(page.get(), *mounts, storedMount(alias));
        form = formOf<WebDavEditForm>(sheet);
        ASSERT_NE(form, nullptr);
        form->mainRow()->hostField()->setText(u"localhost"_qs);
        run(form->confirm(), {2}); // Keep
        settle();
        EXPECT_EQ(notice->questions.value(notice->questions.size() - 1).title, S::current().serverChanged());
        saved = storedMount(alias);
        ASSERT_TRUE(saved.has_value());
        EXPECT_TRUE(saved->url.value_or(QString()).contains(u"localhost"_qs)) << saved->url.value_or(QString()).toStdString();
        EXPECT_EQ(libraryPaths(saved), QStringList({"/", top + u"/a/b/"_qs})) << "kept: the folder is there";
    }
    if (ran == 0) {
        GTEST_SKIP() << "No SMB, FTP or Cloudreve server: run scripts/test-services.sh start and export its lines";
    }
}

TEST_F(MountEditPagesTest, ALocalFolderMountFollowsThePickedFolderAndAsksWhenItMoves)
{
    QTemporaryDir books;
    QTemporaryDir other;
    QDir(books.path()).mkpath(u"Comics"_qs);
    DefaultModalBottomSheet* sheet = LocalFolderEditPage::show(page.get(), *mounts);
    auto* form = formOf<LocalFolderEditForm>(sheet);
    ASSERT_NE(form, nullptr);
    const QString local = LocalFolderEditForm::defaultAliasText();
    EXPECT_EQ(local, u"Local Mount Folder"_qs);
    EXPECT_EQ(form->folderRowText(), u"Choose the local folder to mount"_qs);
    EXPECT_TRUE(form->advanced()->values().libraryMode && form->advanced()->values().streamReading);
    run(form->testConnection());
    EXPECT_EQ(notice->toasts.value(0), u"Choose the local folder to mount"_qs);

    form->applyFolder(books.path(), u"Books"_qs);
    EXPECT_EQ(form->aliasField()->text(), u"Books"_qs);
    form->aliasField()->setText(u"Mine"_qs);
    form->applyFolder(other.path(), u"Other"_qs);
    EXPECT_EQ(form->aliasField()->text(), u"Mine"_qs) << "a typed alias stays";
    form->aliasField()->clear();
    form->applyFolder(books.path(), QString());
    EXPECT_EQ(form->aliasField()->text(), local) << "no name given";
    EXPECT_EQ(form->folderRowText(), books.path());
    form->applyFolder(books.path(), u"Books"_qs);
    EXPECT_EQ(form->aliasField()->text(), u"Books"_qs);
    run(form->testConnection());
    EXPECT_EQ(notice->toasts.back(), S::current().testSuccess());

    run(form->confirm());
    settle();
    std::optional<CloudMount> saved = storedMount(u"Books"_qs);
    ASSERT_TRUE(saved.has_value()) << notice->toasts.join(u" | "_qs).toStdString();
    EXPECT_EQ(saved->url, books.path());
    EXPECT_EQ(saved->accountDisplay, u"Books"_qs);
    EXPECT_TRUE(saved->streamEnabled);

    // The same folder again is refused by the controller.
    sheet = LocalFolderEditPage::show(page.get(), *mounts);
    form = formOf<LocalFolderEditForm>(sheet);
    form->applyFolder(books.path(), u"Again"_qs);
    run(form->confirm());
    settle();
    EXPECT_FALSE(storedMount(u"Again"_qs).has_value());
    EXPECT_TRUE(notice->toasts.back().startsWith(S::current().duplicateMount()));

    // Moving the mount asks; Cancel keeps the sheet, Discard saves with the default library.
    sheet = LocalFolderEditPage::show(page.get(), *mounts, saved);
    form = formOf<LocalFolderEditForm>(sheet);
    form->applyFolder(other.path(), u"Other"_qs);
    run(form->confirm(), {0});
    EXPECT_FALSE(form->isSaving());
    EXPECT_FALSE(sheet->isClosed());
    run(form->confirm(), {1});
    settle();
    const std::optional<CloudMount> moved = storedMount(u"Books"_qs);
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(moved->url, other.path());
    EXPECT_EQ(moved->accountDisplay, u"Other"_qs);
}

// ---- book servers and catalogues -------------------------------------------------------

// A Komga or Kavita stand-in: two libraries at the root; Kavita's log-in answers without
// a token, which its backend refuses.
struct BookServerStandIn {
    ScriptedHttpServer server;
    BookServerStandIn()
    {
        server.setHandler([](const ScriptedHttpServer::Request& request) -> ScriptedHttpServer::Reply {
            const QString path = QUrl(QString::fromUtf8(request.target)).path();
            if (path == QLatin1String("/api/v1/libraries")) {
                const QByteArray body = R"([{"id":"L2","name":"Manga"},{"id":"L1","name":"Comics"}])";
                return {200, {{"Content-Type", "application/json"}}, body, -1};
            }
            if (path == QLatin1String("/api/Account/login")) {
                return {200, {{"Content-Type", "application/json"}}, "{}", -1};
            }
            return {404, {}, {}, -1};
        });
    }
};

TEST_F(MountEditPagesTest, AKomgaSheetStartsStreamingAndStoresOnlyServerLibraries)
{
    BookServerStandIn komga;
    DefaultModalBottomSheet* sheet = KomgaEditPage::show(page.get(), *mounts);
    auto* form = formOf<WebDavEditForm>(sheet);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->title(), S::current().addKomgaMount());
    EXPECT_EQ(form->aliasField()->text(), u"Komga"_qs);
    EXPECT_EQ(form->passwordField()->placeholderText(), S::current().komgaPasswordOrApiKey());
    EXPECT_TRUE(form->advanced()->values().libraryMode && form->advanced()->values().streamReading);
    EXPECT_EQ(form->advanced()->multiThreadScanItem(), nullptr) << "no scan settings for a book server";
    ASSERT_EQ(form->libraries()->value().size(), 1);
    EXPECT_EQ(form->libraries()->value()[0].path, u"/"_qs);
    form->mainRow()->hostField()->setText(komga.server.baseAddress() + u"/"_qs);

    // "Select Library": the whole server first, then the libraries in order; a pick moves the library.
    launchDetached(form->libraryEditor()->addLibrary(), u"add"_qs);
    KomgaLibraryPicker* picker = nullptr;
    ASSERT_TRUE(processEventsUntil([&]() {
        DefaultModalBottomSheet* top = DefaultModalBottomSheet::openOver(page.get());
        picker = top && top != sheet ? top->findChild<KomgaLibraryPicker*>() : nullptr;
        return picker && !picker->isLoading();
    }));
    QStringList tiles;
    for (const QLabel* name : picker->findChildren<QLabel*>(u"folderPickerTileName"_qs)) {
        tiles << name->toolTip();
    }
    EXPECT_EQ(tiles, QStringList({"/", "Comics", "Manga"}));
    const QWidget* whole = picker->findChild<QWidget*>(u"komgaWholeServerTile"_qs);
    ASSERT_NE(whole, nullptr);
    EXPECT_TRUE(whole->property("current").toBool());
    picker->select({picker->libraries()[0].path, picker->libraries()[0].name});
    ASSERT_TRUE(processEventsUntil([&]() { return form->libraries()->value().size() == 2; }));
    EXPECT_EQ(form->libraries()->value()[1].alias, u"Comics"_qs);
    EXPECT_EQ(form->libraries()->value()[1].path, u"/libraries/L1/"_qs);

    // A plain folder is not a server library while streaming.
    QList<CloudMountLibrary> libraries = form->libraries()->value();
    libraries[1].path = u"/Comics/"_qs;
    form->libraries()->set(libraries);
    run(form->confirm());
    EXPECT_EQ(notice->toasts.back(), S::current().komgaSelectLibrary());
    EXPECT_FALSE(sheet->isClosed());
    libraries[1].path = u"/libraries/L1/"_qs;
    form->libraries()->set(libraries);
    run(form->confirm());
    settle();
    const std::optional<CloudMount> saved = storedMount(u"Komga"_qs);
    ASSERT_TRUE(saved.has_value()) << notice->toasts.join(u" | "_qs).toStdString();
    EXPECT_EQ(saved->type, u"komga"_qs);
    EXPECT_TRUE(saved->streamEnabled);
    EXPECT_FALSE(saved->multiThreadScan);
    EXPECT_EQ(saved->scanThreadCount, 1);
    QStringList paths;
    for (const CloudMountLibrary& library : mounts->librariesForMount(saved->numericId().value_or(0))) {
        paths << library.path;
    }
    EXPECT_EQ(paths, QStringList({"/", "/libraries/L1/"}));
}

TEST_F(MountEditPagesTest, AKavitaLogInWithoutATokenIsAFailedTestAndTheSheetIsKavitas)
{
    BookServerStandIn kavita;
    DefaultModalBottomSheet* sheet = KomgaEditPage::show(page.get(), *mounts, std::nullopt, u"kavita"_qs);
    auto* form = formOf<WebDavEditForm>(sheet);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->title(), S::current().addKavitaMount());
    EXPECT_EQ(form->aliasField()->text(), u"Kavita"_qs);
    form->mainRow()->hostField()->setText(kavita.server.baseAddress());
    form->accountField()->setText(u"ann"_qs);
    form->passwordField()->setText(u"pw"_qs);
    run(form->testConnection(), {1}); // Continue: the stand-in is plain http
    const QString said = notice->toasts.value(notice->toasts.size() - 1);
    EXPECT_TRUE(said.startsWith(S::current().testFailed())) << "said, not silent: " << said.toStdString();
}

TEST_F(MountEditPagesTest, AnOpdsSheetHasNoLibrariesTestsAsOpdsAndKeepsAnUntouchedAddress)
{
    DefaultModalBottomSheet* sheet = OpdsEditPage::show(page.get(), *mounts);
    auto* form = formOf<WebDavEditForm>(sheet);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->title(), S::current().addOpdsMount());
    EXPECT_EQ(form->libraryEditor(), nullptr);
    EXPECT_EQ(form->aliasField()->text(), QString());
    const MountAdvancedSettings::Values values = form->advanced()->values();
    EXPECT_TRUE(values.libraryMode);
    EXPECT_FALSE(values.streamReading);
    EXPECT_EQ(values.threadCount, 2);
    EXPECT_NE(form->advanced()->multiThreadScanItem(), nullptr);
    form->mainRow()->hostField()->setText(u"http://[::1]:8080/opds/"_qs);
    EXPECT_EQ(form->transientMount().alias, u"OPDS"_qs) << "the test's alias while the field is empty";
    EXPECT_EQ(form->buildMainUrl(), u"http://[::1]:8080/opds/"_qs) << "an IPv6 host keeps its brackets";
    run(form->confirm());
    EXPECT_EQ(notice->toasts.back(), S::current().aliasRequired());
    form->aliasField()->setText(u"Feed"_qs);
    run(form->confirm());
    settle();
    const std::optional<CloudMount> saved = storedMount(u"Feed"_qs);
    ASSERT_TRUE(saved.has_value()) << notice->toasts.join(u" | "_qs).toStdString();
    EXPECT_EQ(saved->type, u"opds"_qs);

    // Reopened and confirmed untouched: the stored text, no question.
    const qsizetype asked = notice->questions.size();
    sheet = OpdsEditPage::show(page.get(), *mounts, saved);
    form = formOf<WebDavEditForm>(sheet);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->title(), S::current().editOpdsMount());
    run(form->confirm());
    settle();
    EXPECT_EQ(notice->questions.size(), asked);
    EXPECT_EQ(storedMount(u"Feed"_qs)->url, saved->url);
}

// "Click to Test" on the OPDS sheet tries the address as typed, then with "/", then the
// usual catalogue folders under a bare host, with the account as Basic credentials once
// the server's first answer asked for them (the first address goes twice).
TEST_F(MountEditPagesTest, TheOpdsSheetsTestTriesTheCandidateAddressesInOrderWithTheAccount)
{
    const QByteArray feed = R"(<?xml version="1.0"?><feed xmlns="http://www.w3.org/2005/Atom">)"
                            R"(<id>urn:books</id><title>Books</title></feed>)";
    const QByteArray basic = "Basic " + QByteArray("ann:pw").toBase64();
    const struct {
        const char* typed; // after the server's address
        QByteArray served; // the one address with a feed; none when empty
        QList<QByteArray> tried;
    } cases[] = {
        {"", "/opds", {"/", "/", "/opds/", "/opds"}},
        {"/", "/opds/", {"/", "/", "/opds/"}},
        {"/catalog", "/catalog/", {"/catalog", "/catalog", "/catalog/"}},
        {"/nothing", "", {"/nothing", "/nothing", "/nothing/"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        ScriptedHttpServer server;
        server.setHandler([&](const ScriptedHttpServer::Request& request) -> ScriptedHttpServer::Reply {
            if (request.header("Authorization") != basic) {
                return {401, {{"WWW-Authenticate", "Basic realm=\"books\""}}, {}, -1};
            }
            if (!c.served.isEmpty() && request.target == c.served) {
                return {200, {{"Content-Type", "application/atom+xml"}}, feed, -1};
            }
            return {404, {}, {}, -1};
        });
        DefaultModalBottomSheet* sheet = OpdsEditPage::show(page.get(), *mounts);
        auto* form = formOf<WebDavEditForm>(sheet);
        ASSERT_NE(form, nullptr);
        form->mainRow()->hostField()->setText(server.baseAddress() + QString::fromUtf8(c.typed));
        form->accountField()->setText(u"ann"_qs);
        form->passwordField()->setText(u"pw"_qs);
        notice->toasts.clear();
        run(form->testConnection());
        QList<QByteArray> tried;
        for (const ScriptedHttpServer::Request& request : server.requests()) {
            tried << request.target;
        }
        EXPECT_EQ(tried, c.tried);
        const QString said = notice->toasts.value(0);
        if (c.served.isEmpty()) {
            EXPECT_TRUE(said.startsWith(S::current().testFailed())) << said.toStdString();
        } else {
            EXPECT_EQ(said, S::current().testSuccess());
        }
        sheet->close();
        ASSERT_TRUE(processEventsUntil([&]() { return DefaultModalBottomSheet::openOver(page.get()) == nullptr; }));
    }
}

// ---- the credential sync key -----------------------------------------------------------

// The dialog open over the page, once it has read the key state.
DesktopDialog* keyDialogOver(QWidget* page)
{
    DesktopDialog* dialog = nullptr;
    processEventsUntil([&]() {
        dialog = DesktopDialog::topmostOver(page);
        auto* loading = dialog ? dialog->findChild<QProgressBar*>(u"syncCredentialKeyLoading"_qs) : nullptr;
        return loading && loading->isHidden();
    });
    return dialog;
}

void typeKey(DesktopDialog* dialog, const QString& key, const QString& again)
{
    dialog->findChild<QWidget*>(u"syncCredentialKeyField"_qs)->findChild<QLineEdit*>()->setText(key);
    dialog->findChild<QWidget*>(u"syncCredentialKeyConfirmField"_qs)->findChild<QLineEdit*>()->setText(again);
}

// The key dialog's cases run on the keychain in memory and on the test Secret Service,
// whose answers come over D-Bus, later and in their own order.
class MountKeyDialogTest : public MountEditPagesTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override
    {
        if (GetParam() == std::string_view("SecretService")) {
            if (qEnvironmentVariableIsEmpty("TARVO_TEST_SECRET_SERVICE")) {
                GTEST_SKIP() << "the test Secret Service is not running (scripts/services/secret-service.sh)";
            }
            secure = std::make_unique<SecureStorageService>(std::make_shared<KeychainStore>(
                u"tarvo-test-"_qs + QUuid::createUuid().toString(QUuid::WithoutBraces), u"secure_storage"_qs));
        }
        MountEditPagesTest::SetUp();
    }
};

INSTANTIATE_TEST_SUITE_P(Keychains, MountKeyDialogTest, ::testing::Values("Memory", "SecretService"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST_P(MountKeyDialogTest, TheKeyDialogShowsItsModeAndStoresTheKeyAsTyped)
{
    using DbOps = DatabaseControllerCloudMountOperations;
    const qint64 id = runTask(DbOps::insertCloudMount(u"Drive"_qs, u"onedrive"_qs)).value_or(0);
    const QJsonObject tokens{{u"access_token"_qs, u"a"_qs}};
    QJsonObject huge = QJsonDocument::fromJson(
                           runTask(SyncCredentialCrypto::encryptJsonWithKey(tokens, u"k"_qs)).toUtf8()).object();
    huge.insert(u"iterations"_qs, 2000000000.0);
    const struct {
        const char* name;
        std::optional<QString> key;
        QString envelope; // the mount's stored credentials
        bool forced;
        QString button;
        bool warning;
    } modes[] = {
        {"no key", std::nullopt, QString(), false, S::current().sure(), false},
        {"a key and nothing sealed", u"k"_qs, QString(), false, S::current().changeCredentialSyncKey(), false},
        {"credentials of another key", u"k"_qs, runTask(SyncCredentialCrypto::encryptJsonWithKey(tokens, u"other"_qs)),
         false, S::current().sure(), true},
        {"a huge iteration count", u"k"_qs, QString::fromUtf8(QJsonDocument(huge).toJson(QJsonDocument::Compact)), false,
         S::current().sure(), true},
        {"forced with a key", u"k"_qs, runTask(SyncCredentialCrypto::encryptJsonWithKey(tokens, u"other"_qs)), true,
         S::current().sure(), false},
    };
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.name);
        runTask(secure->removeSecureData(SyncCredentialCrypto::syncKeyKey));
        if (mode.key) {
            runTask(SyncCredentialCrypto::saveSyncKey(*mode.key));
        }
        runTask(DbOps::updateCloudMountEncryptedCredentials(id, mode.envelope));
        std::optional<std::optional<bool>> answer;
        launchDetached(
            [](QPointer<QWidget> context, bool forced, std::optional<std::optional<bool>>* out) -> QCoro::Task<> {
                *out = co_await SyncCredentialKeyDialog::showSetKeyDialog(context, forced);
            }(page.get(), mode.forced, &answer),
            u"key dialog"_qs);
        DesktopDialog* dialog = keyDialogOver(page.get());
        ASSERT_NE(dialog, nullptr);
        auto* submit = dialog->findChild<QPushButton*>(u"syncCredentialKeySubmit"_qs);
        EXPECT_EQ(submit->text(), mode.button);
        EXPECT_EQ(!dialog->findChild<QLabel*>(u"syncCredentialKeyWarning"_qs)->isHidden(), mode.warning);
        auto* local = dialog->findChild<QLabel*>(u"syncCredentialKeyStaysLocal"_qs);
        EXPECT_FALSE(local->text().isEmpty());
        // The fields line up with the text, right under it (or under the warning).
        drainEvents();
        const QWidget* field = dialog->findChild<QWidget*>(u"syncCredentialKeyField"_qs);
        const QLabel* warning = dialog->findChild<QLabel*>(u"syncCredentialKeyWarning"_qs);
        const QWidget* above = warning->isHidden() ? static_cast<const QWidget*>(local) : warning;
        EXPECT_EQ(field->width(), dialog->findChild<QScrollArea*>()->viewport()->width()) << "as wide as the dialog";
        EXPECT_LE(field->y() - (above->y() + above->heightForWidth(above->width())), 16)
            << "no band between the text and the fields";
        dialog->findChild<QPushButton*>(u"syncCredentialKeyCancel"_qs)->click();
        ASSERT_TRUE(processEventsUntil([&]() { return answer.has_value(); }));
        EXPECT_EQ(*answer, std::optional<bool>(false));
    }

    // The entries must match exactly; the key keeps its spaces.
    runTask(secure->removeSecureData(SyncCredentialCrypto::syncKeyKey));
    runTask(DbOps::updateCloudMountEncryptedCredentials(id, QString()));
    std::optional<std::optional<bool>> answer;
    launchDetached(
        [](QPointer<QWidget> context, std::optional<std::optional<bool>>* out) -> QCoro::Task<> {
            *out = co_await SyncCredentialKeyDialog::showSetKeyDialog(context);
        }(page.get(), &answer),
        u"key dialog"_qs);
    DesktopDialog* dialog = keyDialogOver(page.get());
    ASSERT_NE(dialog, nullptr);
    auto* submit = dialog->findChild<QPushButton*>(u"syncCredentialKeySubmit"_qs);
    typeKey(dialog, u"Secret"_qs, u"secret"_qs);
    submit->click();
    EXPECT_EQ(notice->toasts.back(), S::current().credentialSyncKeyMismatch());
    typeKey(dialog, QString(), QString());
    submit->click();
    EXPECT_EQ(notice->toasts.back(), S::current().credentialSyncKeyRequired());
    EXPECT_FALSE(answer.has_value());
    typeKey(dialog, u" my key "_qs, u" my key "_qs);
    submit->click();
    ASSERT_TRUE(processEventsUntil([&]() { return answer.has_value(); }));
    EXPECT_EQ(*answer, std::optional<bool>(true));
    EXPECT_EQ(runTask(SyncCredentialCrypto::getSyncKey()), u" my key "_qs);
}

TEST_P(MountKeyDialogTest, ChangingTheKeyReSealsTheCredentialsAndEnsureKeyForcesTheDialog)
{
    using DbOps = DatabaseControllerCloudMountOperations;
    const qint64 id = runTask(DbOps::insertCloudMount(u"Drive"_qs, u"dropbox"_qs)).value_or(0);
    const QJsonObject tokens{{u"access_token"_qs, u"a"_qs}};

    // No key: ensureKey asks in the forced mode, and Cancel answers false.
    std::optional<bool> ensured;
    launchDetached(
        [](QPointer<QWidget> context, std::optional<bool>* out) -> QCoro::Task<> {
            *out = co_await SyncCredentialKeyDialog::ensureKey(context);
        }(page.get(), &ensured),
        u"ensure key"_qs);
    DesktopDialog* dialog = keyDialogOver(page.get());
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QPushButton*>(u"syncCredentialKeyCancel"_qs)->click();
    ASSERT_TRUE(processEventsUntil([&]() { return ensured.has_value(); }));
    EXPECT_FALSE(*ensured);

    runTask(SyncCredentialCrypto::saveSyncKey(u"old"_qs));
    runTask(DbOps::updateCloudMountEncryptedCredentials(id, runTask(SyncCredentialCrypto::encryptJson(tokens))));
    std::optional<std::optional<bool>> answer;
    launchDetached(
        [](QPointer<QWidget> context, std::optional<std::optional<bool>>* out) -> QCoro::Task<> {
            *out = co_await SyncCredentialKeyDialog::showSetKeyDialog(context);
        }(page.get(), &answer),
        u"key dialog"_qs);
    dialog = keyDialogOver(page.get());
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(dialog->findChild<QPushButton*>(u"syncCredentialKeySubmit"_qs)->text(), S::current().changeCredentialSyncKey());
    typeKey(dialog, u"new"_qs, u"new"_qs);
    dialog->findChild<QPushButton*>(u"syncCredentialKeySubmit"_qs)->click();
    ASSERT_TRUE(processEventsUntil([&]() { return answer.has_value(); }));
    EXPECT_EQ(*answer, std::optional<bool>(true));
    const QString sealed = runTask(DbOps::queryCloudMount(id)).value(0).value(u"enc_credentials"_qs).toString();
    EXPECT_EQ(runTask(SyncCredentialCrypto::decryptJsonWithKey(sealed, u"new"_qs)), tokens);

    // With a key stored ensureKey answers at once, no dialog.
    ensured.reset();
    launchDetached(
        [](QPointer<QWidget> context, std::optional<bool>* out) -> QCoro::Task<> {
            *out = co_await SyncCredentialKeyDialog::ensureKey(context);
        }(page.get(), &ensured),
        u"ensure key"_qs);
    ASSERT_TRUE(processEventsUntil([&]() { return ensured.has_value(); }));
    EXPECT_TRUE(*ensured);
    EXPECT_EQ(DesktopDialog::topmostOver(page.get()), nullptr);
}

// ---- drive mounts and their sign-in ----------------------------------------------------

CloudOAuthResult driveTokens(const QString& uid)
{
    CloudOAuthResult tokens;
    tokens.accessToken = u"at-"_qs + uid;
    tokens.refreshToken = u"rt-"_qs + uid;
    tokens.expiresAt = 4102444800; // 2100
    tokens.providerUid = uid;
    tokens.bindingId = u"bind-"_qs + uid;
    return tokens;
}

TEST_F(MountEditPagesTest, ADriveSheetShowsTheAccountCouplesItsSwitchesAndSavesNormalisedLibraries)
{
    runTask(SyncCredentialCrypto::saveSyncKey(u"k"_qs));
    std::optional<CloudMount> drive = runTask(mounts->addOAuthMount(u"dropbox"_qs, driveTokens(u"dbid:1"_qs)));
    ASSERT_TRUE(drive.has_value());
    // Stored with stream reading on and library mode off: both show on.
    runTask(mounts->updateMountStreamSettings(*drive->numericId(), true, 512));
    runTask(mounts->updateMountLibraryMode(*drive->numericId(), false));
    drive = storedMount(drive->alias);
    ASSERT_TRUE(drive.has_value());

    DefaultModalBottomSheet* sheet = BaiduNetdiskEditPage::show(page.get(), *mounts, *drive);
    auto* form = formOf<BaiduNetdiskEditForm>(sheet);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->accountCard()->shownName(), drive->accountDisplay.isEmpty() ? u"Dropbox"_qs : drive->accountDisplay);
    EXPECT_EQ(form->accountCard()->shownUid(), S::current().baiduNetdiskProviderUid() + u": dbid:1"_qs);
    ASSERT_NE(form->accountCard()->reauthorizeRow(), nullptr);
    drainEvents();
    EXPECT_EQ(form->accountCard()->reauthorizeRow()->height(), form->findChild<QWidget*>(u"driveMountFolder"_qs)->height())
        << "Authorize again is a row as tall as the sheet's others";
    EXPECT_FALSE(form->accountCard()->showsAvatarPicture());
    EXPECT_TRUE(form->advanced()->values().libraryMode && form->advanced()->values().streamReading);
    ASSERT_EQ(form->libraries()->value().size(), 1);

    QList<CloudMountLibrary> libraries = form->libraries()->value();
    CloudMountLibrary extra = libraries[0];
    extra.id.reset();
    extra.alias = u"  New  "_qs;
    extra.path = u" comics\\new"_qs;
    libraries.append(extra);
    extra.alias = u"Flat"_qs;
    extra.path = u"a//b"_qs;
    libraries.append(extra);
    form->libraries()->set(libraries);
    run(form->confirm());
    settle();
    EXPECT_TRUE(notice->questions.isEmpty()) << "the folder did not change";
    QStringList stored;
    for (const CloudMountLibrary& library : mounts->librariesForMount(*drive->numericId())) {
        stored << library.alias + u"@"_qs + library.path + u"#"_qs + QString::number(library.sortOrder);
    }
    EXPECT_EQ(stored, QStringList({libraries[0].alias.trimmed() + u"@/#0"_qs, u"New@/comics/new/#1"_qs, u"Flat@/a/b/#2"_qs}));

    // A new folder asks first; Cancel keeps the sheet and stores nothing.
    sheet = BaiduNetdiskEditPage::show(page.get(), *mounts, *storedMount(drive->alias));
    form = formOf<BaiduNetdiskEditForm>(sheet);
    ASSERT_NE(form, nullptr);
    form->setMountFolder(u"/Elsewhere/"_qs);
    run(form->confirm(), {0});
    EXPECT_EQ(notice->questions.back().title, S::current().serverChanged());
    EXPECT_FALSE(form->isSaving());
    EXPECT_FALSE(sheet->isClosed());
    EXPECT_EQ(storedMount(drive->alias)->mountPath, drive->mountPath);
    // Discard: the folder is stored and the libraries go back to the default one.
    run(form->confirm(), {1});
    settle();
    EXPECT_EQ(storedMount(drive->alias)->mountPath, u"/Elsewhere/"_qs);
    EXPECT_EQ(mounts->librariesForMount(*drive->numericId()).size(), 1);

    // Two quick taps on Delete delete once.
    sheet = BaiduNetdiskEditPage::show(page.get(), *mounts, *storedMount(drive->alias));
    form = formOf<BaiduNetdiskEditForm>(sheet);
    ASSERT_NE(form, nullptr);
    form->remove();
    form->remove();
    settle();
    EXPECT_FALSE(storedMount(drive->alias).has_value());
    EXPECT_TRUE(notice->errors.isEmpty()) << notice->errors.join(u" | "_qs).toStdString();
}

TEST_F(MountEditPagesTest, TheSignInPagesNameEveryFailureAndUseOnlyTheConfiguredBroker)
{
    const struct {
        const char* code;
        QString drive;
        QString baidu;
    } failures[] = {
        {"CREDENTIAL_SYNC_KEY_REQUIRED", S::current().credentialSyncKeyRequired(), S::current().credentialSyncKeyRequired()},
        {"TOKEN_BINDING_ACCOUNT_MISMATCH", S::current().cloudDriveAccountMismatch(), S::current().cloudDriveAccountMismatch()},
        {"SYNC_AUTHORIZATION_IN_PROGRESS", S::current().taskNotFinished(), S::current().baiduNetdiskAuthFailed()},
        {"SYNC_ACCOUNT_CHANGED", S::current().noSyncInfo(), S::current().baiduNetdiskAuthFailed()},
        {"SESSION_EXPIRED", S::current().cloudDriveAuthExpired(), S::current().cloudDriveAuthExpired()},
        {"PROVIDER_DISABLED", S::current().cloudDriveProviderDisabled(), S::current().baiduNetdiskAuthFailed()},
        {"BROWSER_OPEN_FAILED", S::current().cloudDriveAuthFailed(), S::current().baiduNetdiskAuthFailed()},
        {"", S::current().cloudDriveAuthFailed(), S::current().baiduNetdiskAuthFailed()},
    };
    for (const auto& failure : failures) {
        EXPECT_EQ(CloudDriveAuthPage::errorText(QString::fromUtf8(failure.code)), failure.drive) << failure.code;
        EXPECT_EQ(BaiduNetdiskAuthPage::errorText(QString::fromUtf8(failure.code)), failure.baidu) << failure.code;
    }

    using Choice = CloudDriveAuthPage::BrokerChoice;
    const struct {
        const char* configured;
        const char* stored;
        Choice choice;
    } brokers[] = {
        {"", "https://broker.example", {QString(), QString()}},
        {"https://broker.example", "", {u"https://broker.example"_qs, QString()}},
        {"https://broker.example", "https://broker.example:443/api", {u"https://broker.example"_qs, QString()}},
        {"https://broker.example", "https://other.example", {u"https://broker.example"_qs, u"other.example"_qs}},
        {"https://broker.example", "http://broker.example", {u"https://broker.example"_qs, u"broker.example"_qs}},
    };
    for (const auto& broker : brokers) {
        EXPECT_EQ(CloudDriveAuthPage::chooseBroker(QString::fromUtf8(broker.configured), QString::fromUtf8(broker.stored)),
                  broker.choice)
            << broker.configured << " / " << broker.stored;
    }

    // The embedded view goes to web pages only; the completion page is the broker's own.
    for (const char* refused : {"file:///etc/passwd", "data:text/html,x", "javascript:alert(1)", "baiduyun://open"}) {
        EXPECT_FALSE(BaiduNetdiskAuthPage::allowsNavigation(QUrl(QString::fromUtf8(refused)))) << refused;
    }
    EXPECT_TRUE(BaiduNetdiskAuthPage::allowsNavigation(QUrl(u"https://openapi.example/authorize"_qs)));
    EXPECT_TRUE(BaiduNetdiskAuthPage::isCompletionUrl(u"https://b.example/"_qs,
                                                      QUrl(u"https://b.example/oauth/baidu/complete?s=1"_qs)));
    EXPECT_FALSE(BaiduNetdiskAuthPage::isCompletionUrl(u"https://b.example"_qs,
                                                       QUrl(u"https://evil.example/oauth/baidu/complete"_qs)));
}

QCoro::Task<QString> signInTestInstance()
{
    co_return u"install-1"_qs;
}

// The sign-in flow against the broker stand-in: secrets in memory, the browser only
// records the addresses it is asked to open.
CloudOAuthSignInFlow::Environment signInTestEnvironment(MemorySecrets& secrets, QList<QUrl>& opened)
{
    CloudOAuthSignInFlow::Environment environment;
    environment.storage = secrets.storage();
    environment.keychainProblem = []() { return QString(); };
    environment.client = [](const QString& provider, const QString& backendUrl) {
        return std::make_shared<CloudOAuthClient>(provider, backendUrl, CloudStandins::trusting());
    };
    environment.openBrowser = [&opened](const QUrl& url) {
        opened.append(url);
        return true;
    };
    environment.now = []() { return QDateTime::currentDateTimeUtc(); };
    environment.appVersion = u"1.0.0"_qs;
    environment.clientInstanceId = []() { return signInTestInstance(); };
    return environment;
}

// A new OneDrive mount through the broker stand-in: the pending record is kept before the
// browser opens, a return polls at once, the tokens become a mount and its sheet opens.
TEST_F(MountEditPagesTest, AOneDriveSignInPollsWhenTheBrowserReturnsAndOpensTheNewMountsSheet)
{
    REQUIRE_CLOUD_STANDINS();
    runTask(SyncCredentialCrypto::saveSyncKey(u"k"_qs));
    runTask(main->putData(CloudOAuthSignInFlow::brokerSettingKey, CloudStandins::base()));
    MemorySecrets secrets;
    QList<QUrl> opened;
    const CloudOAuthSignInFlow::Environment environment = signInTestEnvironment(secrets, opened);
    QPointer<CloudDriveAuthPage> auth = new CloudDriveAuthPage({u"onedrive"_qs, std::nullopt, std::nullopt, false},
                                                               environment, page.get());
    auth->resize(page->size());
    auth->show();
    EXPECT_EQ(auth->title(), S::current().cloudDriveAuthorize(u"OneDrive"_qs));
    ASSERT_TRUE(processEventsUntil([&]() { return !opened.isEmpty() && auth->pollScheduled(); }))
        << auth->errorMessage().toStdString();
    EXPECT_TRUE(secrets.values.contains(CloudOAuthPendingStore::key)) << "kept before the browser opened";

    // Back before signing in: one poll at once, not ready, and one next poll scheduled.
    auth->returnToApp();
    EXPECT_TRUE(auth->isPolling());
    auth->cancel();
    EXPECT_FALSE(auth->isFinished()) << "a cancel is ignored while a poll is out";
    ASSERT_TRUE(processEventsUntil([&]() { return !auth->isPolling(); }));
    EXPECT_TRUE(auth->pollScheduled());
    EXPECT_TRUE(auth->errorMessage().isEmpty());

    CloudHttpClient browser(CloudStandins::trusting());
    CloudHttpRequest signIn;
    signIn.url = opened.last();
    runTask(browser.send(signIn));
    auth->returnToApp();
    ASSERT_TRUE(processEventsUntil([&]() { return !auth || auth->isFinished(); }));
    ASSERT_TRUE(auth);
    EXPECT_TRUE(auth->errorMessage().isEmpty()) << auth->errorMessage().toStdString();
    EXPECT_FALSE(secrets.values.contains(CloudOAuthPendingStore::key)) << "cleared once stored";
    std::optional<CloudMount> added;
    for (const CloudMount& mount : mounts->mounts()) {
        if (mount.type == u"onedrive"_qs) {
            added = mount;
        }
    }
    ASSERT_TRUE(added.has_value());
    BaiduNetdiskEditForm* form = nullptr;
    ASSERT_TRUE(processEventsUntil([&]() {
        DefaultModalBottomSheet* top = DefaultModalBottomSheet::openOver(page.get());
        return (form = top ? top->findChild<BaiduNetdiskEditForm*>() : nullptr) != nullptr;
    })) << "the new mount's sheet opens";
    EXPECT_EQ(form->aliasField()->text(), added->alias);
}

// No key yet: the browser opens first and the page names the browser step only then; the
// key is asked once there is a token to keep, with why it is needed, and a cancel keeps
// the sign-in for a retry instead of a mount without its tokens.
TEST_F(MountEditPagesTest, ADriveSignInAsksForTheKeyOnlyWhenItsTokensAreToBeKept)
{
    REQUIRE_CLOUD_STANDINS();
    runTask(secure->removeSecureData(SyncCredentialCrypto::syncKeyKey));
    MemorySecrets secrets;
    QList<QUrl> opened;
    const CloudOAuthSignInFlow::Environment environment = signInTestEnvironment(secrets, opened);

    // No service yet: the page says what one is; an empty or plain-http address is refused in words.
    QPointer<CloudDriveAuthPage> auth = new CloudDriveAuthPage({u"dropbox"_qs, std::nullopt, std::nullopt, false},
                                                               environment, page.get());
    auth->resize(page->size());
    auth->show();
    ASSERT_NE(auth->findChild<QLabel*>(u"cloudDriveBrokerExplained"_qs), nullptr);
    auto* field = auth->findChild<QLineEdit*>(u"cloudDriveBrokerField"_qs);
    auto* save = auth->findChild<QPushButton*>(u"cloudDriveBrokerSave"_qs);
    ASSERT_TRUE(field && save);
    for (const auto& [typed, said] : {std::pair{u"https://"_qs, S::current().oauthBrokerAddressRequired()},
                                      std::pair{u"http://broker.example"_qs, S::current().oauthBrokerHttpsOnly()}}) {
        field->setText(typed);
        save->click();
        EXPECT_EQ(notice->toasts.value(notice->toasts.size() - 1), said) << typed.toStdString();
    }
    EXPECT_TRUE(opened.isEmpty());
    field->setText(CloudStandins::base());
    save->click();
    ASSERT_TRUE(processEventsUntil([&]() { return !opened.isEmpty() && auth->pollScheduled(); }))
        << auth->errorMessage().toStdString();
    EXPECT_EQ(DesktopDialog::topmostOver(page.get()), nullptr) << "no key is asked before the sign-in";
    EXPECT_TRUE(auth->findChild<QLabel*>(u"cloudDriveBrowserHint"_qs)->text().contains(S::current().cloudDriveBrowserHint(u"Dropbox"_qs)))
        << "the browser step is named once the browser was asked to open";
    ASSERT_NE(auth->findChild<QPushButton*>(u"cloudDriveBrokerChange"_qs), nullptr) << "the saved address can be changed";

    CloudHttpClient browser(CloudStandins::trusting());
    CloudHttpRequest signIn;
    signIn.url = opened.last();
    runTask(browser.send(signIn));
    auth->returnToApp();
    DesktopDialog* dialog = keyDialogOver(page.get());
    ASSERT_NE(dialog, nullptr) << "the key is asked once there are tokens to keep";
    EXPECT_TRUE(dialog->findChild<QLabel*>(u"syncCredentialKeyStaysLocal"_qs)->text().contains(
        S::current().credentialSyncKeyNeededForSignIn()))
        << "the dialog says why the key is needed, not that it is optional";
    dialog->findChild<QPushButton*>(u"syncCredentialKeyCancel"_qs)->click();
    ASSERT_TRUE(processEventsUntil([&]() { return !auth->errorMessage().isEmpty(); }));
    EXPECT_EQ(auth->errorMessage(), S::current().credentialSyncKeyRequired());
    for (const CloudMount& mount : mounts->mounts()) {
        EXPECT_NE(mount.type, u"dropbox"_qs) << "no mount without its tokens";
    }
    EXPECT_TRUE(secrets.values.contains(CloudOAuthPendingStore::key)) << "the signed-in result is kept for Retry";
    delete auth;
}

} // namespace
