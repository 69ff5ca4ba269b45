/*
 * Exercises the Sync settings page, its target sheets and its sign-in pages together with the
 * settings controller and the sync service. Most tests store preferences and secrets, call the
 * fixture's `start` to load the controller from them, open the page, act on rows or sheets and
 * then read the stores back. Connection results and the busy state can be scripted, while toasts
 * and questions go to a recording notice that a test answers. Some tests use WebDAV, SMB or FTP
 * servers named by environment variables, others the local cloud servers behind `CloudStandins`.
 * Whatever the controller must know at load has to be stored before `start`.
 */
#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/page_controller/settings_page_controller.h"
#include "platform/controller_registry.h"
#include "app/page_controller/cloud_oauth_sign_in_flow.h"
#include "app/page_controller/sync/sync_service_controller.h"
#include "app/service/cloud/baidu_netdisk_oauth_client.h"
#include "app/service/cloud/cloud_oauth_records.h"
#include "app/service/reader_book_route.h"
#include "app/user_page/cloud_drive_auth_page.h"
#include "app/user_page/setting_pages/baidu_netdisk_auth_page.h"
#include "app/service/cloud/cloud_drive_endpoints.h"
#include "app/service/cloud/cloud_sync_accounts.h"
#include "app/service/cloud/mount_connector_factory.h"
#include "app/service/cloud/webdav_service.h"
#include "app/user_page/setting_pages/sync_baidu_netdisk_edit_page.h"
#include "app/user_page/setting_pages/sync_cloud_drive_edit_page.h"
#include "app/user_page/setting_pages/sync_settings.h"
#include "app/user_page/setting_pages/sync_webdav_edit_page.h"
#include "app/user_widget/baidu_folder_picker.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/settings/settings_items.h"
#include "app/user_widget/settings/url_input_row.h"
#include "platform/app_paths.h"
#include "platform/background_task.h"
#include "platform/page_navigator.h"
#include "tests/app/main_controller/settings_controller_test_support.h"
#include "tests/app/service/cloud/cloud_standin_test_support.h"
#include "tests/support/recording_user_notice.h"

#include <QCryptographicHash>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>
#include <QToolButton>
#include <QUuid>
#include <QWebEngineCertificateError>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace {

// The sync service with its connection and busy state scripted where a test sets them.
class ScriptedSync : public SyncServiceController {
public:
    std::optional<bool> connects; // none: the real connection
    bool busy = false;
    // The scripted flag only adds to the real state: a sync that is truly running still counts as
    // busy.
    bool isBusy() const override { return busy || SyncServiceController::isBusy(); }
    // Not a coroutine itself: it hands on the task of the base class or of `answer`, so an unset
    // script leaves the real connection as it is.
    QCoro::Task<bool> initCloudService(bool silent) override
    {
        if (!connects) {
            return SyncServiceController::initCloudService(silent);
        }
        return answer(*connects);
    }

private:
    // Turns a plain value into a task, which a function that uses `return` cannot do by itself.
    static QCoro::Task<bool> answer(bool value) { co_return value; }
};

// Listens on a free port, notes its number and closes it again, so a connection to the address is
// refused at once instead of running into a timeout.
QString syncSettingsRefusedAddress()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1/dav/").arg(port);
}

// A finished drive sign-in for sync, as the sign-in page stores it.
void syncSettingsSignIn(SettingsPageController& settings, const QString& provider, const CloudOAuthResult& result,
                        const QString& backend, const QString& session)
{
    // No mount is bound to the sign-in.
    const std::optional<QString> noBinding; // named: g++ 12 destroys a converted coroutine argument twice
    runTask(settings.saveSyncCloudAuthorization(provider, result, backend, noBinding, session));
}

// The root navigator the sign-in pages are pushed on, shown, for one test.
struct SyncSettingsRoutes {
    SyncSettingsRoutes()
    {
        // The bottom page keeps the navigator at depth 1. A sign-in page makes it 2, so waiting
        // for depth 1 means waiting for that page to leave.
        navigator.push(new QWidget, QStringLiteral("/"));
        navigator.resize(1000, 800);
        navigator.show();
        ReaderBookRoute::setNavigator(&navigator);
    }
    // Clears the global pointer before the navigator member is destroyed, so no route can reach it
    // afterwards.
    ~SyncSettingsRoutes() { ReaderBookRoute::setNavigator(nullptr); }
    PageNavigator navigator;
};

// Runs a script and waits for its value, which the engine delivers later through a callback. If
// none comes in time the result is an invalid QVariant, which reads as false.
QVariant syncSettingsEvaluate(QWebEnginePage* page, const QString& script)
{
    // Shared with the callback, so a value that arrives after the wait was given up still has
    // somewhere to go.
    auto result = std::make_shared<std::optional<QVariant>>();
    page->runJavaScript(script, [result](const QVariant& value) { *result = value; });
    processEventsUntil([result]() { return result->has_value(); });
    return result->value_or(QVariant());
}

class SyncSettingsTest : public SettingsControllerFixture {
protected:
    void SetUp() override
    {
        SettingsControllerFixture::SetUp();
        notice = RecordingUserNotice::install();
        // Registered before a test calls `start`, so the controller finds the scripted service.
        // The registry owns it and `sync` is a plain pointer to it.
        sync = ControllerRegistry::instance().put(std::unique_ptr<SyncServiceController>(new ScriptedSync));
    }
    void TearDown() override
    {
        // The page holds the pointer to the sync service, so it is destroyed and its pending
        // events are run before the service is removed.
        page.reset();
        drainEvents();
        ControllerRegistry::instance().remove<SyncServiceController>();
        notice->uninstall();
        SettingsControllerFixture::TearDown();
    }

public: // the table rows' actions use these too
    // The cast holds because `SetUp` registers a `ScriptedSync` and nothing else.
    ScriptedSync& scripted() { return static_cast<ScriptedSync&>(*sync); }
    // The default "(absent)" tells a key that was never written, or was removed, from one stored
    // with empty text.
    QString secret(const QString& key) { return runTask(secure->getSecureData(key, QStringLiteral("(absent)"))); }
    void putSecret(const QString& key, const QString& value) { runTask(secure->putSecureData(key, value)); }
    // Reads from the store, not from the controller, so a test sees what was really saved.
    QString setting(const QString& key) { return runTask(main().getData(key, QStringLiteral("(absent)"))); }

    SyncSettings& openPage()
    {
        // Replaces a page left from an earlier round of a table test; pointers to its rows are
        // invalid from here on.
        page = std::make_unique<SyncSettings>(ControllerRegistry::instance().tryFind<SettingsPageController>(), sync);
        page->resize(900, 900);
        page->show();
        main().setContext(page.get());
        drainEvents();
        return *page;
    }
    // A row as the page shows it now (rebuilt rows replace the old ones).
    template <typename Row>
    Row* row(const QString& name)
    {
        // Pending events run first, so that rows already replaced can be deleted before the
        // search.
        drainEvents();
        for (Row* found : page->findChildren<Row*>(name)) {
            // Rows of the same name that are hidden within the page are passed over. With none
            // left the result is null, which callers assert on or rely on not happening.
            if (found->isVisibleTo(page.get())) {
                return found;
            }
        }
        return nullptr;
    }
    void tap(const QString& name)
    {
        QWidget* target = row<QWidget>(name);
        ASSERT_NE(target, nullptr) << name.toStdString();
        // Clicks 20 pixels from the left edge at half height, away from controls at the right end
        // of the row.
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(20, target->height() / 2));
        drainEvents();
    }
    // The sheet of this kind open over the page, once built.
    template <typename Content>
    Content* sheetOf()
    {
        // Polls until a sheet that is not closing holds this kind of content. A closed sheet may
        // still exist for a while and is skipped; on a timeout the result is null.
        Content* content = nullptr;
        processEventsUntil([&]() {
            DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::openOver(page.get());
            content = sheet && !sheet->isClosed() ? sheet->findChild<Content*>() : nullptr;
            return content != nullptr;
        });
        return content;
    }
    // True once there is no sheet or the top one is marked closed. Tests wait for this before
    // opening the next one, so they do not pick up the old sheet.
    bool sheetClosed()
    {
        return processEventsUntil([this]() {
            DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::openOver(page.get());
            return !sheet || sheet->isClosed();
        });
    }
    // Runs an action; `answers` are pressed, one per question, as they come.
    void run(QCoro::Task<> task, QList<int> answers = {})
    {
        // Set when the action ends, whichever questions it asked on the way.
        bool done = false;
        // The lambda captures nothing and takes the task and the flag as parameters. Parameters
        // are kept in the coroutine frame, while captures would be lost with the temporary lambda
        // at the end of this statement.
        launchDetached(
            [](QCoro::Task<> t, bool* flag) -> QCoro::Task<> {
                co_await std::move(t);
                *flag = true;
            }(std::move(task), &done),
            QStringLiteral("test"));
        // The first recorded question that is still open, or null. Answered ones stay in the list
        // and are told apart by being closed.
        const auto waiting = [this]() -> RecordingUserNotice::RecordedShown* {
            for (const auto& shown : notice->open) {
                if (!shown->isClosed()) {
                    return shown.get();
                }
            }
            return nullptr;
        };
        // Each pass waits for the end of the action or for one question, and spends one answer on
        // the question. For {1} that is one question, answered with its second button.
        while (!done) {
            ASSERT_TRUE(processEventsUntil([&]() { return done || waiting() != nullptr; }));
            if (!done) {
                // A question with no answer left fails here rather than blocking. The assertion
                // leaves only this helper, so the calling test carries on.
                ASSERT_FALSE(answers.isEmpty()) << "unexpected question " << notice->questions.back().title.toStdString();
                waiting()->choose(answers.takeFirst());
            }
        }
        // An answer left over means that an expected question never came, which is a failure too.
        EXPECT_TRUE(answers.isEmpty()) << "a question was not asked";
        drainEvents();
    }

    std::shared_ptr<RecordingUserNotice> notice;
    SyncServiceController* sync = nullptr;
    std::unique_ptr<SyncSettings> page;
};

TEST_F(SyncSettingsTest, AFreshInstallShowsWebDavAndTwoWorkersAndTheStoredCountIsHeldToOneToFive)
{
    struct Case {
        const char* what;
        std::optional<QString> multi;
        std::optional<QString> count;
        QString shown;
        bool plus;
        bool minus;
    };
    // Without several workers the count is only shown, so both buttons are off. With them each
    // button goes off at its own end, 5 or 1. A stored 9 shows as 5, 0 as 1, and text that is no
    // number as the default 2.
    const QList<Case> cases = {
        {"fresh", std::nullopt, std::nullopt, "2", false, false},
        {"above five", std::nullopt, "9", "5", false, false},
        {"zero", std::nullopt, "0", "1", false, false},
        {"not a number", std::nullopt, "abc", "2", false, false},
        {"five, several workers", "true", "5", "5", false, true},
        {"one, several workers", "true", "1", "1", true, false},
        {"three, several workers", "true", "3", "3", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops what the round before stored; otherwise its worker count would carry over.
        storeOnly({});
        if (c.multi) {
            store(QStringLiteral("multiThreadSync"), *c.multi);
        }
        if (c.count) {
            store(QStringLiteral("syncThreadCount"), *c.count);
        }
        start();
        openPage();
        auto* count = row<NumberSettingsItem>(QStringLiteral("syncThreadCount"));
        ASSERT_NE(count, nullptr);
        EXPECT_EQ(count->valueLabel()->text(), c.shown);
        EXPECT_EQ(count->increaseButton()->isEnabled(), c.plus);
        EXPECT_EQ(count->decreaseButton()->isEnabled(), c.minus);
        // Both values missing is the fresh install, where the other rows must show their defaults
        // as well.
        if (!c.multi && !c.count) {
            EXPECT_FALSE(row<SwitchSettingsItem>(QStringLiteral("syncSwitch"))->toggle()->isChecked());
            EXPECT_FALSE(row<SwitchSettingsItem>(QStringLiteral("autoSyncSwitch"))->toggle()->isChecked());
            EXPECT_FALSE(row<SwitchSettingsItem>(QStringLiteral("multiThreadSync"))->toggle()->isChecked());
            EXPECT_EQ(row<SelectionSettingsItem>(QStringLiteral("syncMethod"))->shownTitle(), QStringLiteral("WebDAV"));
            EXPECT_EQ(row<SelectionSettingsItem>(QStringLiteral("syncConflictResolution"))->shownTitle(),
                      S::current().syncConflictAskEveryTime());
            QStringList methods;
            // The comparison below takes in the order of the menu, not just its members.
            for (const SelectMenuEntry& entry : row<SelectionSettingsItem>(QStringLiteral("syncMethod"))->menu()->entries()) {
                methods.append(entry.value.toString());
            }
            EXPECT_EQ(methods, QStringList({"webdav", "smb", "ftp", "baidu_netdisk", "onedrive", "dropbox"}));
        }
    }
}

// Each control calls its setter; the controller decides, and the page shows its answer.
TEST_F(SyncSettingsTest, TheSettersAnswerAsTheControllerDecides)
{
    struct Case {
        const char* what;
        bool webdavStored;
        bool syncOn;
        bool busy;
        std::function<void(SyncSettingsTest&)> act;
        QString toast; // empty: none
        // Stored values after the action. "(absent)" demands that the key was not written at all,
        // which is how a refusal without side effects is checked.
        Settings expected;
    };
    // Returns the action to run later, since the row does not exist until the page of that round
    // is open.
    const auto toggle = [](const char* name) {
        return [name](SyncSettingsTest& t) { t.row<SwitchSettingsItem>(QString::fromUtf8(name))->toggle()->click(); };
    };
    // Emits the menu's own signal, so the page reacts as to a choice without the menu being
    // opened.
    const auto choose = [](const char* name, const char* value) {
        return [name, value](SyncSettingsTest& t) {
            emit t.row<SelectionSettingsItem>(QString::fromUtf8(name))->menu()->picked(QString::fromUtf8(value));
        };
    };
    const S& s = S::current();
    // A refusal for a missing target writes "false", while one for a running task writes nothing.
    // Picking a backend without a target is fine while sync is off, but while it is on both sync
    // and auto sync are turned off.
    const QList<Case> cases = {
        {"sync on without a target", false, false, false, toggle("syncSwitch"), s.noSyncInfo(), {{"syncState", "false"}}},
        {"auto sync without sync", false, false, false, toggle("autoSyncSwitch"), s.syncNotOpen(),
         {{"autoSyncState", "false"}}},
        {"sync on while a task runs", true, false, true, toggle("syncSwitch"), s.taskNotFinished(),
         {{"syncState", "(absent)"}, {"syncType", "(absent)"}}},
        {"a backend change while a task runs", true, false, true, choose("syncMethod", "dropbox"), s.taskNotFinished(),
         {{"syncType", "(absent)"}}},
        {"sync on stores the effective backend, not \"null\"", true, false, false, toggle("syncSwitch"), {},
         {{"syncType", "webdav"}, {"syncState", "true"}}},
        {"an unset backend while sync is off only stores it", false, false, false, choose("syncMethod", "ftp"), {},
         {{"syncType", "ftp"}, {"syncState", "(absent)"}}},
        {"an unset backend while sync is on turns sync off", true, true, false, choose("syncMethod", "ftp"), s.noSyncInfo(),
         {{"syncType", "ftp"}, {"syncState", "false"}, {"autoSyncState", "false"}}},
        {"auto sync with sync", true, true, false, toggle("autoSyncSwitch"), {}, {{"autoSyncState", "true"}}},
        {"the conflict rule", false, false, false, choose("syncConflictResolution", "fromLocal"), {},
         {{"syncConflictResolution", "fromLocal"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each round states its own starting point, and the address of the round before is removed
        // from secure storage.
        storeOnly(c.syncOn ? Settings{{"syncState", "true"}, {"syncType", "webdav"}} : Settings{});
        runTask(secure->removeSecureData(QStringLiteral("webdavUrl")));
        if (c.webdavStored) {
            putSecret(QStringLiteral("webdavUrl"), QStringLiteral("https://dav.example.com/"));
        }
        scripted().connects = true; // no address here is ever dialled
        // Not busy while the controller loads; the busy state of the case applies to the user's
        // action alone.
        scripted().busy = false;
        SettingsPageController& settings = start();
        scripted().busy = c.busy;
        openPage();
        // Toasts from loading do not count towards the result of the action.
        notice->toasts.clear();
        c.act(*this);
        // Waits for a toast when one is expected. Otherwise the condition is met at once and the
        // drain below lets the setter finish.
        processEventsUntil([&]() { return !c.toast.isEmpty() ? !notice->toasts.isEmpty() : true; });
        drainEvents();
        // Compares the whole list, so a second or unexpected toast fails the case as well.
        EXPECT_EQ(notice->toasts, c.toast.isEmpty() ? QStringList() : QStringList{c.toast});
        for (const auto& [key, value] : c.expected) {
            EXPECT_EQ(setting(key), value) << key.toStdString();
        }
        // The page shows what the controller holds.
        EXPECT_EQ(row<SwitchSettingsItem>(QStringLiteral("syncSwitch"))->toggle()->isChecked(), settings.syncState());
        EXPECT_EQ(row<SwitchSettingsItem>(QStringLiteral("autoSyncSwitch"))->toggle()->isChecked(), settings.autoSyncState());
    }
}

TEST_F(SyncSettingsTest, TheServiceRowsShowTheirTargetAndOpenTheirSheetOrTheSignIn)
{
    putSecret(QStringLiteral("webdavUrl"), QStringLiteral("https://dav.example.com/books"));
    putSecret(QStringLiteral("webdavAccount"), QStringLiteral("me"));
    putSecret(QStringLiteral("syncSmbUrl"), QStringLiteral("smb://nas.local/Books"));
    for (const char* key : {"syncBaiduProviderUid", "syncBaiduBindingId", "syncBaiduAccessToken", "syncBaiduRefreshToken"}) {
        // Each value is "v-" followed by its own key, so a subtitle shows which key it was read
        // from: the account row must read "v-syncBaiduProviderUid".
        putSecret(QString::fromUtf8(key), QStringLiteral("v-") + QString::fromUtf8(key));
    }
    SettingsPageController& settings = start();
    // Saved through the controller after the load, unlike the secrets above, so the page must show
    // accounts from both ways in. It has no display name, so its id is the subtitle.
    CloudOAuthResult drive;
    drive.accessToken = QStringLiteral("at");
    drive.refreshToken = QStringLiteral("rt");
    drive.providerUid = QStringLiteral("od-uid");
    drive.bindingId = QStringLiteral("b1");
    syncSettingsSignIn(settings, QStringLiteral("onedrive"), drive, QStringLiteral("https://broker.local"), QStringLiteral("session-1"));
    openPage();
    // SMB has a stored address and FTP has none, so the two rows show an address and the "Click to
    // Set" text.
    const QString unset = S::current().clickToSet();
    // A configured Baidu account without a display name shows its id; no account: "Click to Set".
    const QList<std::pair<QString, QString>> subtitles = {
        {"webdav", "https://dav.example.com/books"}, {"smb", "smb://nas.local/Books"}, {"ftp", unset},
        {"baidu_netdisk", "v-syncBaiduProviderUid"},  {"onedrive", "od-uid"},            {"dropbox", unset}};
    for (const auto& [type, subtitle] : subtitles) {
        EXPECT_EQ(SyncSettings::backendSubtitle(settings, type), subtitle) << type.toStdString();
        EXPECT_NE(row<DefaultSettingsItem>(QStringLiteral("syncBackend-") + type), nullptr) << type.toStdString();
    }

    tap(QStringLiteral("syncBackend-webdav"));
    auto* webdav = sheetOf<SyncWebDavEditPage>();
    ASSERT_NE(webdav, nullptr);
    // The stored address is split: "dav.example.com" becomes the host and "books" the path,
    // without its leading slash.
    EXPECT_EQ(webdav->urlRow()->hostField()->text(), QStringLiteral("dav.example.com"));
    EXPECT_EQ(webdav->pathField()->text(), QStringLiteral("books"));
    EXPECT_EQ(webdav->accountField()->text(), QStringLiteral("me"));
    DefaultModalBottomSheet::openOver(page.get())->close();
    ASSERT_TRUE(sheetClosed());

    tap(QStringLiteral("syncBackend-baidu_netdisk"));
    auto* baidu = sheetOf<SyncBaiduNetdiskEditPage>();
    ASSERT_NE(baidu, nullptr);
    EXPECT_EQ(baidu->path(), QStringLiteral("/")) << "an empty stored folder shows the drive's root";
    DefaultModalBottomSheet::openOver(page.get())->close();
    ASSERT_TRUE(sheetClosed());

    tap(QStringLiteral("syncBackend-onedrive"));
    auto* onedrive = sheetOf<SyncCloudDriveEditPage>();
    ASSERT_NE(onedrive, nullptr);
    // The same kind of sheet serves more than one drive, so the title is what tells which drive
    // was opened.
    EXPECT_EQ(DefaultModalBottomSheet::openOver(page.get())->title(), QStringLiteral("OneDrive · Sync"));
    DefaultModalBottomSheet::openOver(page.get())->close();
    ASSERT_TRUE(sheetClosed());

    // Baidu without an account, and no token broker set up: nothing to sign in with.
    runTask(settings.deleteSyncBaidu());
    notice->toasts.clear();
    tap(QStringLiteral("syncBackend-baidu_netdisk"));
    // One toast and nothing more: the row has neither a sheet to open nor a service to sign in
    // with.
    EXPECT_EQ(notice->toasts, QStringList{S::current().baiduNetdiskBackendNotConfigured()});
    EXPECT_EQ(SyncSettings::backendSubtitle(settings, QStringLiteral("baidu_netdisk")), unset);
}

// The sheet's own opening split and paste split.
TEST_F(SyncSettingsTest, TheSheetSplitsTheStoredAddressForItsTypeAndSplitsPastedOnes)
{
    SettingsPageController& settings = start();
    struct Opening {
        const char* type;
        std::optional<QString> stored;
        QString protocol, host, port, path, portHint;
    };
    const QList<Opening> openings = {
        {"smb", std::nullopt, "smb", "", "", "", "445"},
        {"ftp", "smb://files.local:2121/pub", "ftp", "files.local", "2121", "pub", "21"},
        {"webdav", "http://nas.local:8080/dav", "http", "nas.local", "8080", "dav", "Port"},
        {"webdav", "not an address", "https", "not an address", "", "", "Port"},
    };
    for (const Opening& o : openings) {
        SCOPED_TRACE(o.type);
        SyncWebDavEditPage sheet(settings, std::nullopt, std::nullopt, o.stored, QString::fromUtf8(o.type));
        EXPECT_EQ(sheet.urlRow()->protocol(), o.protocol);
        EXPECT_EQ(sheet.urlRow()->hostField()->text(), o.host);
        EXPECT_EQ(sheet.urlRow()->portField()->text(), o.port);
        EXPECT_EQ(sheet.pathField()->text(), o.path);
        // The hint is a placeholder, not a value: the port field stays empty when the address
        // names no port.
        EXPECT_EQ(sheet.urlRow()->portField()->placeholderText(), o.portHint);
    }
    struct Paste {
        const char* type;
        QString text;
        QString protocol, host, port, path;
    };
    const QList<Paste> pastes = {
        {"smb", "smb://server:1445/Share/Sub", "smb", "server", "1445", "Share/Sub"},
        // Another scheme still fills the fields; the sheet keeps its own.
        {"webdav", "ftp://files.local:2121/pub", "https", "files.local", "2121", "pub"},
        // The SMB parser refuses it: left as typed.
        {"smb", "http://nas.local/share", "smb", "http://nas.local/share", "9", "keep"},
    };
    for (const Paste& p : pastes) {
        SCOPED_TRACE(p.text.toStdString());
        // No stored address, so the fields hold nothing but what is put in below.
        SyncWebDavEditPage sheet(settings, std::nullopt, std::nullopt, std::nullopt, QString::fromUtf8(p.type));
        // Marks in the port and path fields. A paste that is split overwrites them, and one that
        // is refused leaves "9" and "keep" standing.
        sheet.urlRow()->portField()->setText(QStringLiteral("9"));
        sheet.pathField()->setText(QStringLiteral("keep"));
        // Set last, because the split starts from the change of the host field and writes into the
        // other two.
        sheet.urlRow()->hostField()->setText(p.text);
        EXPECT_EQ(sheet.urlRow()->protocol(), p.protocol);
        EXPECT_EQ(sheet.urlRow()->hostField()->text(), p.host);
        EXPECT_EQ(sheet.urlRow()->portField()->text(), p.port);
        EXPECT_EQ(sheet.pathField()->text(), p.path);
    }
}

// What "Confirm" stores, what it refuses, and that an untouched target is saved as it was.
TEST_F(SyncSettingsTest, ConfirmStoresTheBuiltAddressAndClosesOnlyWhenTheControllerTakesIt)
{
    // The capitals in the host and the explicit port 443 would give away an address rebuilt from
    // the fields, as normalizing can change both.
    putSecret(QStringLiteral("webdavUrl"), QStringLiteral("https://Dav.Example.com:443/dav"));
    SettingsPageController& settings = start();
    openPage();
    const S& s = S::current();

    // Untouched: the stored text, not a rebuilt one, so nothing needs to reconnect.
    DefaultModalBottomSheet* sheet = SyncWebDavEditPage::show(page.get(), settings, std::nullopt, std::nullopt,
                                                              settings.syncAddress(QStringLiteral("webdav")));
    auto* webdav = sheetOf<SyncWebDavEditPage>();
    ASSERT_NE(webdav, nullptr);
    EXPECT_EQ(webdav->buildUrl(), QStringLiteral("https://Dav.Example.com:443/dav"));
    // While a task runs the controller refuses, and the sheet stays open with its values.
    scripted().busy = true;
    // Only the account is changed, so the save has something new to store while the address stays
    // as it was.
    webdav->accountField()->setText(QStringLiteral("me"));
    run(webdav->confirm());
    EXPECT_EQ(notice->toasts, QStringList{s.taskNotFinished()});
    EXPECT_FALSE(sheet->isClosed());
    // The refusal comes before anything is written; a changed account with the old address would
    // otherwise be left behind.
    EXPECT_EQ(secret(QStringLiteral("webdavAccount")), QStringLiteral("(absent)"));
    scripted().busy = false;
    // The same sheet and the same values are confirmed again once the task is over.
    run(webdav->confirm());
    ASSERT_TRUE(sheetClosed());
    EXPECT_EQ(secret(QStringLiteral("webdavUrl")), QStringLiteral("https://Dav.Example.com:443/dav"));
    EXPECT_EQ(secret(QStringLiteral("webdavAccount")), QStringLiteral("me"));

    // A colon in the host is an IPv6 address: saved in brackets. FTP: an empty account is anonymous.
    SyncWebDavEditPage::show(page.get(), settings, std::nullopt, std::nullopt, std::nullopt, QStringLiteral("ftp"));
    auto* ftp = sheetOf<SyncWebDavEditPage>();
    ASSERT_NE(ftp, nullptr);
    ftp->urlRow()->hostField()->setText(QStringLiteral("fd00::2"));
    ftp->pathField()->setText(QStringLiteral("my books"));
    run(ftp->confirm());
    ASSERT_TRUE(sheetClosed());
    // "fd00::2" is put in brackets so that its colons are not taken for a port, and the blank in
    // the path becomes %20.
    EXPECT_EQ(secret(QStringLiteral("syncFtpUrl")), QStringLiteral("ftp://[fd00::2]/my%20books"));
    EXPECT_EQ(settings.syncAccount(QStringLiteral("ftp")), std::nullopt) << "stored empty, read as missing";

    // The checks before anything is sent.
    notice->toasts.clear();
    // These two sheets are not opened over the page; their checks work on the fields alone.
    SyncWebDavEditPage smb(settings, std::nullopt, std::nullopt, std::nullopt, QStringLiteral("smb"));
    // No host at all: the required-address toast comes first.
    run(smb.confirm());
    smb.urlRow()->hostField()->setText(QStringLiteral("nas.local")); // no share
    run(smb.confirm());
    SyncWebDavEditPage plain(settings, std::nullopt, std::nullopt, std::nullopt, QStringLiteral("webdav"));
    // Plain http together with a password is what raises the clear-text question, even for a local
    // address.
    plain.urlRow()->setProtocol(QStringLiteral("http"));
    plain.urlRow()->hostField()->setText(QStringLiteral("127.0.0.1"));
    plain.passwordField()->setText(QStringLiteral("pw"));
    run(plain.confirm(), {0}); // "Cancel" on the clear-text question
    // Two toasts, one from each SMB attempt, so the cancelled question adds none.
    EXPECT_EQ(notice->toasts, QStringList({s.urlRequired(), s.smbInvalidAddress()}));
    ASSERT_EQ(notice->questions.size(), 1);
    EXPECT_EQ(notice->questions[0].title, s.cleartextPasswordTitle());
    EXPECT_EQ(notice->questions[0].text, s.cleartextPasswordWarning());
    EXPECT_EQ(secret(QStringLiteral("syncSmbUrl")), QStringLiteral("(absent)"));
    // Read from the controller: after "Cancel" it holds no password, so the refused sheet has not
    // been taken over in memory either.
    EXPECT_EQ(settings.syncPassword(QStringLiteral("webdav")), std::nullopt);
}

// Moved from the old inline form: a target saved from the sheet that does not answer
// leaves sync off.
TEST_F(SyncSettingsTest, TheSheetSavesWhatTheParserAcceptsAndSyncStaysOffWhenTheTargetCannotBeReached)
{
    SettingsPageController& settings = start();
    openPage();
    tap(QStringLiteral("syncBackend-smb"));
    auto* smb = sheetOf<SyncWebDavEditPage>();
    ASSERT_NE(smb, nullptr);
    // A host with no share, which an SMB address needs.
    smb->urlRow()->hostField()->setText(QStringLiteral("nas.local"));
    smb->passwordField()->setText(QStringLiteral("pw"));
    run(smb->confirm());
    EXPECT_TRUE(notice->toasts.contains(S::current().smbInvalidAddress()));
    // The password was filled in, yet it is not stored, since a refused address stops the whole
    // save.
    EXPECT_EQ(secret(QStringLiteral("syncSmbPassword")), QStringLiteral("(absent)"));
    DefaultModalBottomSheet::openOver(page.get())->close();
    ASSERT_TRUE(sheetClosed());

    tap(QStringLiteral("syncBackend-webdav"));
    auto* webdav = sheetOf<SyncWebDavEditPage>();
    ASSERT_NE(webdav, nullptr);
    EXPECT_EQ(webdav->passwordField()->echoMode(), QLineEdit::Password);
    // Nothing listens there, so the save succeeds and the later connection fails.
    const QString address = syncSettingsRefusedAddress();
    webdav->urlRow()->hostField()->setText(address); // pasted whole: split into the fields
    EXPECT_EQ(webdav->urlRow()->protocol(), QStringLiteral("http"));
    webdav->accountField()->setText(QStringLiteral("me"));
    webdav->passwordField()->setText(QStringLiteral("pw"));
    // One question is expected because the pasted address is http and a password is set; answer 1
    // goes on with the save.
    run(webdav->confirm(), {1}); // "Continue": the password goes in clear
    ASSERT_TRUE(sheetClosed());
    EXPECT_EQ(secret(QStringLiteral("webdavPassword")), QStringLiteral("pw"));
    // The address put together from the split fields equals the pasted one, with its port and its
    // trailing slash.
    EXPECT_EQ(SyncSettings::backendSubtitle(settings, QStringLiteral("webdav")), address);

    // `connects` is not set in this test, so the switch makes a real connection attempt.
    row<SwitchSettingsItem>(QStringLiteral("syncSwitch"))->toggle()->click();
    ASSERT_TRUE(processEventsUntil([this]() { return notice->toasts.contains(S::current().connnectFailed()); }));
    drainEvents();
    // The failed connection must undo the switch in the controller and on the page, not just show
    // a toast.
    EXPECT_FALSE(settings.syncState());
    EXPECT_FALSE(row<SwitchSettingsItem>(QStringLiteral("syncSwitch"))->toggle()->isChecked());
}

// "Click to Test" on each kind of real server: a fresh connector that stores nothing.
TEST_F(SyncSettingsTest, TheTestReachesRealServersThroughAFreshConnectorAndStoresNothing)
{
    struct Server {
        const char* type;
        const char* env;
    };
    SettingsPageController& settings = start();
    openPage();
    const S& s = S::current();
    int tested = 0;
    // Each server is optional: a variable that is not set leaves its kind out, and the count tells
    // at the end whether any ran.
    for (const Server& server : {Server{"webdav", "TARVO_TEST_WEBDAV"}, Server{"smb", "TARVO_TEST_SMB"}, Server{"ftp", "TARVO_TEST_FTP"}}) {
        const QString env = QString::fromUtf8(server.env);
        const QString address = qEnvironmentVariable(server.env);
        if (address.isEmpty()) {
            continue;
        }
        SCOPED_TRACE(server.type);
        ++tested;
        // The account comes from the variable's name with _USER and _PASSWORD added, for example
        // TARVO_TEST_FTP_USER.
        SyncWebDavEditPage sheet(settings, qEnvironmentVariable((env + QStringLiteral("_USER")).toUtf8()),
                                 qEnvironmentVariable((env + QStringLiteral("_PASSWORD")).toUtf8()), address,
                                 QString::fromUtf8(server.type));
        notice->toasts.clear();
        // The clear-text question is expected just for http with a password. With any other server
        // an answer passed to `run` would be left over and fail.
        const bool clear = sheet.urlRow()->protocol() == QLatin1String("http") && !sheet.passwordField()->text().isEmpty();
        run(sheet.testConnection(), clear ? QList<int>{1} : QList<int>{});
        EXPECT_EQ(notice->toasts, QStringList{s.testSuccess()});
        // The same server on a port nothing listens on.
        sheet.urlRow()->portField()->setText(QString::number(QUrl(syncSettingsRefusedAddress()).port()));
        notice->toasts.clear();
        // No answers are given here, so a sheet whose clear-text question was accepted before must
        // not ask it again for the second test.
        run(sheet.testConnection());
        EXPECT_EQ(notice->toasts, QStringList{s.testFailed()});
    }
    // The values were typed into sheets and used for connections, yet neither address nor password
    // may reach the store.
    for (const char* key : {"webdavUrl", "webdavPassword", "syncSmbUrl", "syncSmbPassword", "syncFtpUrl", "syncFtpPassword"}) {
        EXPECT_EQ(secret(QString::fromUtf8(key)), QStringLiteral("(absent)")) << key;
    }
    // Checked after the loop over the keys, so that part runs even without servers before the test
    // is reported as skipped.
    if (tested == 0) {
        GTEST_SKIP() << "no test servers (scripts/test-services.sh)";
    }
}

// Walks the folder picker open over the page down `names` and chooses the folder there.
void syncSettingsPickFolder(QWidget* page, DefaultModalBottomSheet* under, const QStringList& names)
{
    // Waits for a sheet other than `under`, because the picker opens on top of the sheet that
    // asked for it. While the picker still loads its list would be incomplete.
    BaiduFolderPicker* picker = nullptr;
    ASSERT_TRUE(processEventsUntil([&]() {
        DefaultModalBottomSheet* top = DefaultModalBottomSheet::openOver(page);
        picker = top && top != under ? top->findChild<BaiduFolderPicker*>() : nullptr;
        return picker && !picker->isLoading();
    }));
    for (const QString& name : names) {
        // A local copy: entering a folder loads a new list, and the iterator must not point into
        // one that is being replaced.
        const QList<CloudFileInfo> folders = picker->folders();
        const auto it = std::find_if(folders.begin(), folders.end(), [&name](const CloudFileInfo& f) { return f.name == name; });
        // A missing folder fails with its name. It leaves only this helper, so the caller's next
        // wait for the path fails as well.
        ASSERT_NE(it, folders.end()) << name.toStdString();
        picker->enterFolder(*it);
        // The next name is looked up in the folder just entered, so its list must have arrived.
        ASSERT_TRUE(processEventsUntil([picker]() { return !picker->isLoading(); }));
    }
    // Chooses the folder the picker stands in. For {"Library", "Sync"} that is /Library/Sync.
    picker->selectCurrent();
}

// The OneDrive sheet over the stand-ins: the folder is stored only by "Confirm", a refusal
// or a vanished account keeps it open, and deleting the backend in use turns sync off.
TEST_F(SyncSettingsTest, TheDriveSheetStoresItsFolderOnConfirmAndItsDeleteTurnsOffTheBackendInUse)
{
    REQUIRE_CLOUD_STANDINS();
    CloudStandins::putFolder(QStringLiteral("graph"), QStringLiteral("/Library/Sync"));
    // OneDrive is the stored backend but sync is off; Dropbox, also signed in below, is the other
    // drive.
    storeOnly({{"syncType", "onedrive"}});
    SettingsPageController& settings = start();
    // Sends the Graph requests to the local server. The connector options below let the client
    // accept that server's certificate.
    runTask(main().putGlobalData(CloudDriveEndpoints::graphRootKey, CloudStandins::base()));
    MountConnectorOptions options;
    options.http = CloudStandins::trusting();
    settings.setSyncConnectorOptionsForTesting(options);
    for (const char* provider : {"onedrive", "dropbox"}) {
        syncSettingsSignIn(settings, QString::fromUtf8(provider), CloudStandins::account(QString::fromUtf8(provider)),
                                                    CloudStandins::base(), QStringLiteral("s-") + provider);
    }
    openPage();
    const QString onedrive = QStringLiteral("onedrive");
    // `show` is started and not awaited, because the sheet has to be used while that task may
    // still be running; `sheetOf` then waits for the content.
    const auto openSheet = [&]() -> SyncCloudDriveEditPage* {
        launchDetached(SyncCloudDriveEditPage::show(page.get(), onedrive), QStringLiteral("test"));
        return sheetOf<SyncCloudDriveEditPage>();
    };

    // A folder chosen and the sheet closed without "Confirm" stores nothing.
    SyncCloudDriveEditPage* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->path(), QStringLiteral("/"));
    DefaultModalBottomSheet* frame = DefaultModalBottomSheet::openOver(page.get());
    // Started without waiting: it needs the folder that the next statement picks, so awaiting it
    // here would never end.
    launchDetached(sheet->pickPath(), QStringLiteral("test"));
    syncSettingsPickFolder(page.get(), frame, {QStringLiteral("Library")});
    // The picker's answer reaches the sheet through events, so the path changes a little after the
    // choice.
    ASSERT_TRUE(processEventsUntil([sheet]() { return sheet->path() != QLatin1String("/"); }));
    frame->close();
    ASSERT_TRUE(sheetClosed());
    // The path changed in the sheet alone; the account still has the root.
    EXPECT_EQ(settings.syncCloudAccount(onedrive)->rootPath, QStringLiteral("/"));

    // Refused while a task runs: the sheet stays, idle.
    sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    frame = DefaultModalBottomSheet::openOver(page.get());
    launchDetached(sheet->pickPath(), QStringLiteral("test"));
    syncSettingsPickFolder(page.get(), frame, {QStringLiteral("Library"), QStringLiteral("Sync")});
    ASSERT_TRUE(processEventsUntil([sheet]() { return sheet->path().contains(QLatin1String("Sync")); }));
    scripted().busy = true;
    notice->toasts.clear();
    run(sheet->confirm());
    EXPECT_EQ(notice->toasts, QStringList{S::current().taskNotFinished()});
    EXPECT_FALSE(frame->isClosed());
    // A refusal must release the sheet, or the second `confirm` could not go through.
    EXPECT_FALSE(sheet->isBusy());
    scripted().busy = false;
    run(sheet->confirm());
    ASSERT_TRUE(sheetClosed());
    EXPECT_EQ(settings.syncCloudAccount(onedrive)->rootPath, QStringLiteral("/Library/Sync"));

    // The account removed behind the sheet's back: the save fails in the user's words.
    sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    // Removed from the account store directly, past the open sheet, which still believes that it
    // has an account to save to.
    runTask(settings.cloudSyncAccounts().remove(onedrive));
    run(sheet->confirm());
    EXPECT_EQ(sheet->errorText(), S::current().cloudDriveAuthFailed());
    // An error in the sheet can be read only while it is open, so a failed save must not close it.
    EXPECT_FALSE(DefaultModalBottomSheet::openOver(page.get())->isClosed());
    DefaultModalBottomSheet::openOver(page.get())->close();
    ASSERT_TRUE(sheetClosed());
    // Without an account the sheet says so and offers nothing.
    sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_NE(sheet->findChild<QLabel*>(QStringLiteral("syncDriveNoInfo")), nullptr);
    EXPECT_EQ(sheet->findChild<QPushButton*>(QStringLiteral("syncDriveConfirm")), nullptr);
    DefaultModalBottomSheet::openOver(page.get())->close();
    ASSERT_TRUE(sheetClosed());

    // Deleting the other drive leaves sync as it is; the backend in use turns it off,
    // also when it already was off.
    syncSettingsSignIn(settings, onedrive, CloudStandins::account(onedrive), CloudStandins::base(), QStringLiteral("s-again"));
    // Sync can be turned on without a real connection from here on.
    scripted().connects = true;
    runTask(settings.setSyncState(true));
    ASSERT_TRUE(settings.syncState());
    launchDetached(SyncCloudDriveEditPage::show(page.get(), QStringLiteral("dropbox")), QStringLiteral("test"));
    sheet = sheetOf<SyncCloudDriveEditPage>();
    ASSERT_NE(sheet, nullptr);
    run(sheet->deleteConfig());
    ASSERT_TRUE(sheetClosed());
    // Dropbox is not the backend in use, so deleting its account must leave the running state as
    // it is.
    EXPECT_TRUE(settings.syncState());
    EXPECT_EQ(settings.syncCloudAccount(QStringLiteral("dropbox")), std::nullopt);
    runTask(settings.setSyncState(false));
    // A marker in place of a real value. When it reads "false" at the end, the delete wrote the
    // key although sync was already off.
    runTask(main().putData(QStringLiteral("autoSyncState"), QStringLiteral("(untouched)")));
    sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    run(sheet->deleteConfig());
    ASSERT_TRUE(sheetClosed());
    EXPECT_EQ(setting(QStringLiteral("syncState")), QStringLiteral("false"));
    EXPECT_EQ(setting(QStringLiteral("autoSyncState")), QStringLiteral("false"));
    EXPECT_EQ(SyncSettings::backendSubtitle(settings, onedrive), S::current().clickToSet());
    // Either form counts as gone: the key removed, or kept with empty text.
    const QString left = secret(CloudSyncAccounts::key(onedrive));
    EXPECT_TRUE(left.isEmpty() || left == QLatin1String("(absent)")) << "the stored account is emptied";
}

// The Baidu Netdisk sheet over the stand-ins: the whole drive to choose from, the folder
// stored by "Confirm" even while a task runs, and a delete that removes all eleven keys.
TEST_F(SyncSettingsTest, TheBaiduSheetStoresItsFolderAndItsDeleteRemovesEveryKey)
{
    REQUIRE_CLOUD_STANDINS();
    CloudStandins::putFolder(QStringLiteral("baidu"), QStringLiteral("/apps/reader"));
    // The account comes from the local server, so its tokens are accepted there. Its expiry is set
    // 3600 seconds ahead, which keeps it valid for the whole test.
    const BaiduOAuthResult tokens = BaiduOAuthResult::fromJson(CloudStandins::control(
        QStringLiteral("/__account"),
        {{QStringLiteral("provider"), QStringLiteral("baidu_netdisk")},
         {QStringLiteral("expires_at"), double(QDateTime::currentSecsSinceEpoch() + 3600)}}));
    // Nine of the account's keys, written one by one before the controller loads. The delete below
    // has to remove these and the remaining ones.
    const QList<std::pair<QString, QString>> account = {
        {"syncBaiduAccessToken", tokens.accessToken}, {"syncBaiduRefreshToken", tokens.refreshToken},
        {"syncBaiduExpiresAt", QString::number(tokens.expiresAt)},
        {"syncBaiduRefreshGeneration", QString::number(tokens.refreshGeneration)},
        {"syncBaiduProviderUid", tokens.providerUid}, {"syncBaiduBindingId", tokens.bindingId},
        {"syncBaiduDisplayName", QString()}, {"syncBaiduAlias", QStringLiteral("old alias")},
        {"syncBaiduBackendUrl", CloudStandins::base()}};
    for (const auto& [key, value] : account) {
        putSecret(key, value);
    }
    // WebDAV is the backend in use and sync is on, so the test can tell what saving or deleting an
    // account not in use does to both switches.
    storeOnly({{"syncState", "true"}, {"autoSyncState", "true"}, {"syncType", "webdav"}});
    SettingsPageController& settings = start();
    MountConnectorOptions options;
    options.http = CloudStandins::trusting();
    // Baidu has its own set of endpoints in the options; they are redirected together with the
    // trusted client before a folder is listed.
    options.baiduEndpoints = CloudStandins::baiduEndpoints();
    settings.setSyncConnectorOptionsForTesting(options);
    openPage();
    tap(QStringLiteral("syncBackend-baidu_netdisk"));
    auto* sheet = sheetOf<SyncBaiduNetdiskEditPage>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->path(), QStringLiteral("/"));
    DefaultModalBottomSheet* frame = DefaultModalBottomSheet::openOver(page.get());
    launchDetached(sheet->pickPath(), QStringLiteral("test"));
    syncSettingsPickFolder(page.get(), frame, {QStringLiteral("apps"), QStringLiteral("reader")});
    ASSERT_TRUE(processEventsUntil([sheet]() { return sheet->path().contains(QLatin1String("reader")); }));
    // Not refused while a task runs, unlike the other drives.
    scripted().busy = true;
    // Noted before the save, as the sheet closes on success and must not be read afterwards.
    const QString chosen = sheet->path();
    run(sheet->confirm());
    ASSERT_TRUE(sheetClosed());
    EXPECT_EQ(settings.syncBaiduRootPath(), chosen);
    // Guards the comparison above, which would also hold if the picker had never changed the root
    // folder.
    EXPECT_NE(chosen, QStringLiteral("/"));
    EXPECT_TRUE(settings.syncState()) << "Baidu Netdisk is not the backend in use";

    // Delete while another backend is in use: auto sync goes off, sync stays on.
    tap(QStringLiteral("syncBackend-baidu_netdisk"));
    sheet = sheetOf<SyncBaiduNetdiskEditPage>();
    ASSERT_NE(sheet, nullptr);
    run(sheet->deleteConfig());
    ASSERT_TRUE(sheetClosed());
    // Goes through the controller's own key list, so a key added there is covered here; the count
    // after it makes such an addition visible.
    for (const QString& key : SettingsPageController::syncBaiduKeys()) {
        EXPECT_EQ(secret(key), QStringLiteral("(absent)")) << key.toStdString();
    }
    EXPECT_EQ(SettingsPageController::syncBaiduKeys().size(), 11);
    EXPECT_EQ(setting(QStringLiteral("autoSyncState")), QStringLiteral("false"));
    EXPECT_TRUE(settings.syncState());
    EXPECT_EQ(SyncSettings::backendSubtitle(settings, QStringLiteral("baidu_netdisk")), S::current().clickToSet());
}

TEST_F(SyncSettingsTest, TurningSyncOnWithAReachableTargetRunsTheFirstSync)
{
    QString address = qEnvironmentVariable("TARVO_TEST_WEBDAV");
    if (address.isEmpty()) {
        GTEST_SKIP() << "the WebDAV test server is not running (scripts/test-services.sh)";
    }
    const QString user = qEnvironmentVariable("TARVO_TEST_WEBDAV_USER");
    const QString password = qEnvironmentVariable("TARVO_TEST_WEBDAV_PASSWORD");
    // A new folder name for each run, so neither leftovers nor another run at the same time can
    // make the upload check pass or fail.
    const QString folder = QStringLiteral("switch-") + QUuid::createUuid().toString(QUuid::Id128);
    WebdavService server;
    // A connection of the test's own, used to prepare the folder and later to look for the result
    // without going through the sync service.
    ASSERT_TRUE(runTask(server.connect(address, user, password)));
    runTask(server.createFolder(QLatin1Char('/') + folder));
    // Appended directly, so the address in the variable has to end with a slash: ".../dav/"
    // becomes ".../dav/switch-<id>/".
    address += folder + QLatin1Char('/');
    SettingsPageController& settings = start();
    ASSERT_TRUE(runTask(settings.saveSyncWebdav(address, user, password)));
    openPage();
    row<SwitchSettingsItem>(QStringLiteral("syncSwitch"))->toggle()->click();
    // Waits for success or failure alike, so a failed connection ends the wait early and shows in
    // the checks below.
    ASSERT_TRUE(processEventsUntil([this]() {
        return notice->toasts.contains(QStringLiteral("Sync Complete")) || notice->toasts.contains(S::current().connnectFailed());
    }));
    EXPECT_TRUE(settings.syncState());
    // Looks on the server itself: the toast alone would not prove that the database was uploaded.
    EXPECT_TRUE(runTask(server.checkFileExist(QLatin1Char('/') + folder + QStringLiteral("/tarvo_reader/book.db"))));
    EXPECT_TRUE(notice->toasts.contains(QStringLiteral("Syncing")));
}

// A drive row without an account opens the drive's sign-in page for sync. With no
// sign-in service set up yet the page asks for its address, and nothing is contacted.
TEST_F(SyncSettingsTest, ADriveRowWithoutAnAccountOpensItsSignInPageForSync)
{
    start();
    // Set up before the row is clicked, since the sign-in page is pushed on this navigator.
    SyncSettingsRoutes routes;
    openPage();
    for (const char* provider : {"onedrive", "dropbox"}) {
        SCOPED_TRACE(provider);
        tap(QStringLiteral("syncBackend-") + QString::fromUtf8(provider));
        auto* auth = qobject_cast<CloudDriveAuthPage*>(routes.navigator.topPage());
        ASSERT_NE(auth, nullptr);
        EXPECT_EQ(routes.navigator.topRouteName(), QStringLiteral("/cloud-drive-auth"));
        // The same page can sign in for other purposes; sync mode decides where the account is
        // stored, so it is checked apart from the title.
        EXPECT_TRUE(auth->isSyncMode());
        EXPECT_TRUE(auth->title().endsWith(S::current().syncSettings())) << auth->title().toStdString();
        EXPECT_NE(auth->brokerField(), nullptr);
        EXPECT_EQ(DefaultModalBottomSheet::openOver(page.get()), nullptr) << "no sheet before an account exists";
        auth->cancel();
        // Waits for the page to leave before the next drive, or the next round would find the old
        // page on top.
        ASSERT_TRUE(processEventsUntil([&routes]() { return routes.navigator.depth() == 1; }));
    }
}

// The Baidu Netdisk row with a sign-in service set up: the broker's log-in page loads in
// the embedded view (a real browser engine, offscreen), the log-in ends on the broker's
// completion page, and the account is stored for sync before the drive's sheet opens over
// the Sync page.
TEST_F(SyncSettingsTest, TheBaiduRowSignsInThroughTheEmbeddedViewAndOpensTheDrivesSheet)
{
    REQUIRE_CLOUD_STANDINS();
    // The engine's sandbox cannot run as root in a container.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    SettingsPageController& settings = start();
    // With the broker's address known the row goes straight to the log-in instead of reporting
    // that nothing is set up.
    runTask(main().putData(CloudOAuthSignInFlow::brokerSettingKey, CloudStandins::base()));
    MountConnectorOptions options;
    options.http = CloudStandins::trusting();
    options.baiduEndpoints = CloudStandins::baiduEndpoints();
    settings.setSyncConnectorOptionsForTesting(options);
    // The PEM file of the authority that signed the local server's certificate; the embedded
    // engine does not take its trust from the connector options.
    QFile authority(qEnvironmentVariable("TARVO_TEST_CLOUD_CA"));
    ASSERT_TRUE(authority.open(QIODevice::ReadOnly));
    const QList<QSslCertificate> trusted = QSslCertificate::fromData(authority.readAll(), QSsl::Pem);
    ASSERT_FALSE(trusted.isEmpty());
    SyncSettingsRoutes routes;
    openPage();

    tap(QStringLiteral("syncBackend-baidu_netdisk"));
    // A guarded pointer, because the page is closed and may be deleted by its own sign-in while
    // the test is still waiting on it.
    QPointer<BaiduNetdiskAuthPage> auth = qobject_cast<BaiduNetdiskAuthPage*>(routes.navigator.topPage());
    ASSERT_NE(auth, nullptr);
    // Ends on the view, on an error or on the page going away, so a failed start is reported by
    // the checks below instead of by a timeout.
    ASSERT_TRUE(processEventsUntil([&auth]() { return !auth || auth->view() || !auth->errorMessage().isEmpty(); }));
    ASSERT_TRUE(auth);
    ASSERT_NE(auth->view(), nullptr) << auth->errorMessage().toStdString();
    QWebEnginePage* web = auth->view()->page();
    // The stand-in's certificate is of the test's own authority; the engine is told so.
    QObject::connect(web, &QWebEnginePage::certificateError, web, [trusted](const QWebEngineCertificateError& error) {
        // The handler gets a const object; the decision is made on a copy, which stands for the
        // same pending request.
        QWebEngineCertificateError answer = error;
        const QList<QSslCertificate> chain = answer.certificateChain();
        // Accepts a certificate issued under the name of the test's authority and rejects any
        // other, including an empty chain.
        if (!chain.isEmpty() && chain.first().issuerDisplayName() == trusted.first().subjectDisplayName()) {
            answer.acceptCertificate();
        } else {
            answer.rejectCertificate();
        }
    });
    // The first load may have been refused before the handler was connected, so the page is
    // requested once more.
    auth->view()->reload();
    ASSERT_TRUE(processEventsUntil([&]() {
        // Asks the document itself for its log-in element. `auth` is checked first, since the page
        // could be gone between two polls.
        return auth && syncSettingsEvaluate(web, QStringLiteral("document.getElementById('login') !== null")).toBool();
    })) << "the log-in page loads";

    // The closing `true` gives the script a plain value to return, as the click itself yields
    // none.
    syncSettingsEvaluate(web, QStringLiteral("document.getElementById('signIn').click(); true"));
    ASSERT_TRUE(processEventsUntil([&]() { return !auth || !auth->isVisible(); })) << "the page leaves once stored";
    // The page hides first and leaves the navigator after that, so the two are awaited one after
    // the other.
    ASSERT_TRUE(processEventsUntil([&routes]() { return routes.navigator.depth() == 1; }));

    EXPECT_TRUE(settings.syncBaiduConfigured());
    EXPECT_EQ(secret(QStringLiteral("syncBaiduProviderUid")), QStringLiteral("uid-baidu_netdisk"));
    EXPECT_TRUE(secret(QStringLiteral("syncBaiduAccessToken")).startsWith(QStringLiteral("at-baidu_netdisk-")));
    EXPECT_EQ(secret(QStringLiteral("syncBaiduBackendUrl")), CloudStandins::base());
    // Method and path without the query, so the completion request is found whatever parameters it
    // carried.
    QStringList visited;
    for (const QJsonObject& request : CloudStandins::log()) {
        visited << request.value(QStringLiteral("method")).toString() + QLatin1Char(' ') +
                       QUrl(request.value(QStringLiteral("path")).toString()).path();
    }
    EXPECT_TRUE(visited.contains(QStringLiteral("GET /oauth/baidu/complete"))) << visited.join(u", ").toStdString();
    EXPECT_NE(sheetOf<SyncBaiduNetdiskEditPage>(), nullptr) << "the drive's sheet follows the sign-in";
    // The account has a display name, which the subtitle prefers to the id.
    EXPECT_EQ(SyncSettings::backendSubtitle(settings, QStringLiteral("baidu_netdisk")), QStringLiteral("Test User"));
}

// A sync run over each drive, started by the page's switch as a user starts it: the
// connector signs in with the stored account, and the library database and a book of
// this device reach the drive's sync folder.
TEST_F(SyncSettingsTest, TurningSyncOnWithADriveRunsTheFirstSyncOverTheDrive)
{
    REQUIRE_CLOUD_STANDINS();
    const struct {
        const char* type;
        const char* tree; // the stand-in's store of the drive
    } drives[] = {{"onedrive", "graph"}, {"dropbox", "dropbox"}, {"baidu_netdisk", "baidu"}};
    for (const auto& drive : drives) {
        SCOPED_TRACE(drive.type);
        const QString type = QString::fromUtf8(drive.type);
        // Empties the local servers, so the files found after this round can only come from this
        // round.
        CloudStandins::reset();
        storeOnly({{"syncType", type}});
        SettingsPageController& settings = start();
        // All the endpoints are redirected for each drive, although a round uses just those of its
        // own.
        runTask(main().putGlobalData(CloudDriveEndpoints::graphRootKey, CloudStandins::base()));
        runTask(main().putGlobalData(CloudDriveEndpoints::dropboxApiKey, CloudStandins::base()));
        runTask(main().putGlobalData(CloudDriveEndpoints::dropboxContentKey, CloudStandins::base()));
        runTask(main().putData(CloudOAuthSignInFlow::brokerSettingKey, CloudStandins::base()));
        MountConnectorOptions options;
        options.http = CloudStandins::trusting();
        options.baiduEndpoints = CloudStandins::baiduEndpoints();
        settings.setSyncConnectorOptionsForTesting(options);
        // Baidu keeps its account in keys of its own and has its own setter; the other two share
        // the drive sign-in helper.
        if (type == QLatin1String("baidu_netdisk")) {
            runTask(settings.saveSyncBaidu(BaiduOAuthResult::fromJson(CloudStandins::control(
                QStringLiteral("/__account"), {{QStringLiteral("provider"), type}}))));
        } else {
            syncSettingsSignIn(settings, type, CloudStandins::account(type), CloudStandins::base(), QStringLiteral("s-run"));
        }
        using Books = DatabaseControllerLocalLibraryOperations;
        // The text names the drive, so its content and its hash differ from round to round.
        const QByteArray text = "A story kept on " + type.toUtf8();
        // The device names the book file by its row id, the drive by this hash: book/<id>.txt is
        // uploaded as book/<md5>.txt.
        const QString md5 = QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex());
        const qint64 book = runTask(Books::insertData(QStringLiteral("Story"), QStringLiteral("A"), QStringLiteral("2024-01-01"),
                                                      QString(), QStringLiteral("0xFF888888"), QStringLiteral("txt"), md5));
        QDir().mkpath(AppPaths::documentsDir() + QStringLiteral("/book"));
        QFile file(AppPaths::documentsDir() + QStringLiteral("/book/%1.txt").arg(book));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        // Closed before the sync starts, so the whole text is on disk when it is read for the
        // upload.
        file.close();
        openPage();
        notice->toasts.clear();
        row<SwitchSettingsItem>(QStringLiteral("syncSwitch"))->toggle()->click();
        // Any of the three outcomes ends the wait; the next check then prints toasts and errors if
        // it was not success.
        ASSERT_TRUE(processEventsUntil([this]() {
            return notice->toasts.contains(S::current().syncComplete()) || !notice->errors.isEmpty() ||
                   notice->toasts.contains(S::current().connnectFailed());
        }));
        EXPECT_TRUE(notice->toasts.contains(S::current().syncComplete()))
            << notice->toasts.join(u" | ").toStdString() << " / " << notice->errors.join(u" | ").toStdString();
        EXPECT_TRUE(settings.syncState());
        EXPECT_TRUE(CloudStandins::stored(QString::fromUtf8(drive.tree), QStringLiteral("/tarvo_reader/book.db")).has_value());
        // Compares the bytes, so an empty or shortened upload fails as well; a missing file gives
        // an empty optional.
        EXPECT_EQ(CloudStandins::stored(QString::fromUtf8(drive.tree), QStringLiteral("/tarvo_reader/book/") + md5 + QStringLiteral(".txt")),
                  std::optional<QByteArray>(text));
        // The row must now be marked as present on both sides, which shows that the sync wrote its
        // result back to the library.
        EXPECT_EQ(runTask(Books::queryData(book)).value(0).value(QStringLiteral("syncStatus")).toString(), QStringLiteral("both"));
        // The next drive starts without this book, and the page goes before its controller is
        // started anew. Sync is turned off last, so no sync is left switched on between rounds.
        runTask(Books::deleteBook(book));
        page.reset();
        runTask(settings.setSyncState(false));
        drainEvents();
    }
}

} // namespace
