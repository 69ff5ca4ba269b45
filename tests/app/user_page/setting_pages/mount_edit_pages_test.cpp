#include "app/database_controller/database_controller.h"
#include "app/generated/l10n.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "app/service/cloud/mount_connector_factory.h"
#include "app/service/cloud/smb_service.h"
#include "app/service/cloud/webdav_service.h"
#include "app/service/main_controller.h"
#include "app/service/secure_storage_service.h"
#include "app/service/sync_credential_crypto.h"
#include "app/user_page/setting_pages/local_folder_edit_form.h"
#include "app/user_page/setting_pages/local_folder_edit_page.h"
#include "app/user_page/setting_pages/web_dav_edit_form.h"
#include "app/user_page/setting_pages/web_dav_edit_page.h"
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
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>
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
        notice->uninstall();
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
    EXPECT_EQ(notice->questions[0].title, S::current().cleartextPasswordWarning());
    EXPECT_EQ(notice->questions[0].answers, QStringList({"Cancel", "Continue"}));
    EXPECT_TRUE(notice->toasts.isEmpty()) << "nothing was sent";
    run(form.testConnection(), {1}); // Continue: asked once, then it connects
    // The failure names the host and why, never the token.
    EXPECT_TRUE(notice->toasts.value(0).startsWith(S::current().testFailed() + u": 127.0.0.1:1: "_qs))
        << notice->toasts.value(0).toStdString();
    EXPECT_GT(notice->toasts.value(0).size(), (S::current().testFailed() + u": 127.0.0.1:1: "_qs).size());
    run(form.testConnection());
    EXPECT_EQ(notice->questions.size(), 2);
    for (const QString& toast : notice->toasts) {
        EXPECT_FALSE(toast.contains(u"token"_qs));
    }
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
    if (CloudStandins::available()) {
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
    EXPECT_EQ(form->folderRowText(), u"Local Select Folder"_qs);
    EXPECT_TRUE(form->advanced()->values().libraryMode && form->advanced()->values().streamReading);
    run(form->testConnection());
    EXPECT_EQ(notice->toasts.value(0), u"Local Select Folder"_qs);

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

} // namespace
