/*
 * Drives the search engine and about pages inside a plain host widget and checks the dialogs,
 * stored settings and clipboard text that result. Update checks go to a local HTTPS server, whose
 * reply each case sets before it taps the row. Tests call start() before open(), and dialogs are
 * found by looking above the host.
 */
#include "app/service/app_web_addresses.h"
#include "app/service/external_link_service.h"
#include "app/service/update_endpoint.h"
#include "app/user_page/setting_pages/search_about_settings.h"
#include "app/user_widget/desktop_dialog.h"
#include "app/user_widget/settings/settings_items.h"
#include "tests/app/main_controller/settings_controller_test_support.h"
#include "tests/app/service/https_test_server_test_support.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QTest>

namespace {

// Builds a successful reply in which only the build number varies. The fixture's client is build
// 100, so 100 means up to date and 120 means an update, although the version fields are the same
// in both replies.
QByteArray updateAnswer(int buildNumber)
{
    return QByteArray(R"({"code": 0, "data": {"downloads": {"macos": "https://tarvo.top/mac.dmg",
        "windows": "https://tarvo.top/win.exe", "linux": "https://tarvo.top/tarvo.AppImage"},
        "latest_version": "2.0.0", "version_code": 200, "build_number": )") +
           QByteArray::number(buildNumber) + R"(, "release_notes": "Faster", "force_update": false, "release_channel": "stable"}})";
}

class SearchAboutSettingsTest : public SettingsControllerFixture {
protected:
    void SetUp() override
    {
        SettingsControllerFixture::SetUp();
        // The page calls this function to get its update service. It captures the fixture and its
        // server, so it must not stay installed after the test.
        AboutPage::setUpdateCheckForTesting([this]() {
            return CheckUpdateService({UpdateEndpoint(server.baseAddress(), HttpsTestServer::trustingClientConfiguration()),
                                       QStringLiteral("100"), QStringLiteral("https://tarvo.top/")});
        });
    }
    void TearDown() override
    {
        // The hook is cleared first because it refers to this fixture. The host then takes the
        // page with it, before the base class takes down what the page works with.
        AboutPage::setUpdateCheckForTesting(nullptr);
        host.reset();
        drainEvents();
        SettingsControllerFixture::TearDown();
    }
    template <typename Page>
    Page& open()
    {
        // The host owns the page as its parent, so resetting the host destroys both. It is also
        // set as the main controller's context, and dialogs are looked for over it.
        host = std::make_unique<QWidget>();
        host->resize(900, 700);
        auto* page = new Page(host.get());
        page->resize(900, 700);
        host->show();
        main().setContext(host.get());
        drainEvents();
        return *page;
    }
    void tap(const char* row)
    {
        auto* item = host->findChild<DefaultSettingsItem*>(QLatin1String(row));
        // ASSERT returns from this function only. After a missing row tapForDialog() still waits,
        // and then returns nullptr.
        ASSERT_NE(item, nullptr) << row;
        QTest::mouseClick(item, Qt::LeftButton);
    }
    // Taps the row and waits for the dialog it opens.
    DesktopDialog* tapForDialog(const char* row)
    {
        tap(row);
        // The outcome of the wait is not used: if no dialog comes in time, the lookup below gives
        // nullptr and the caller's assertion fails.
        processEventsUntil([this]() { return DesktopDialog::topmostOver(host.get()) != nullptr; });
        return DesktopDialog::topmostOver(host.get());
    }

    HttpsTestServer server;
    std::unique_ptr<QWidget> host;
};

TEST_F(SearchAboutSettingsTest, SearchEngineIsBingUntilAnotherIsPicked)
{
    SettingsPageController& settings = start();
    open<SearchSettings>();
    auto* item = host->findChild<SelectionSettingsItem*>(QStringLiteral("searchEngineItem"));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->shownTitle(), QStringLiteral("Bing"));
    emit item->menu()->picked(QStringLiteral("baidu"));
    drainEvents();
    EXPECT_EQ(stored(QStringLiteral("searchEngine")), QStringLiteral("baidu"));
    EXPECT_EQ(settings.searchEngine(), QStringLiteral("baidu"));
    EXPECT_EQ(host->findChild<SelectionSettingsItem*>(QStringLiteral("searchEngineItem"))->shownTitle(), QStringLiteral("Baidu"));
}

TEST_F(SearchAboutSettingsTest, CheckUpdateByHandAnswersForEveryServerReply)
{
    // By hand the check speaks even with automatic checks off.
    store(QStringLiteral("autoCheckUpdate"), QStringLiteral("false"));
    start();
    open<AboutPage>();
    const struct {
        int status;
        QByteArray body;
        const char* title;
    } cases[] = {
        {200, updateAnswer(100), "Hint"},
        {200, updateAnswer(120), "New Version"},
        {500, "oops", "Error"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.title);
        server.setReply({entry.status, entry.body});
        DesktopDialog* dialog = tapForDialog("aboutCheckUpdate");
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->title(), QLatin1String(entry.title));
        // The dialog must be gone before the next tap, or the wait would find it at once and the
        // next case would check the old title.
        dialog->close();
        drainEvents();
    }
    // Targets are kept in order of arrival, so this is the first request. It carries the interface
    // language.
    EXPECT_EQ(server.targets().value(0), "/api/check_update/pc?lan=en");

    auto* automatic = host->findChild<SwitchSettingsItem*>(QStringLiteral("aboutAutoCheckUpdate"));
    // Three checks by hand have left the automatic setting off.
    EXPECT_FALSE(automatic->toggle()->isChecked());
    automatic->toggle()->click();
    drainEvents();
    EXPECT_EQ(stored(QStringLiteral("autoCheckUpdate")), QStringLiteral("true"));
}

TEST_F(SearchAboutSettingsTest, LegalDocumentsOpenInTheInterfaceLanguageOrGoToTheClipboard)
{
    start();
    open<AboutPage>();
    // The documents are asked for in Chinese or English only: zh_TW is reduced to zh, and ja falls
    // back to en.
    const std::pair<const char*, const char*> languages[] = {{"zh_TW", "zh"}, {"ja", "en"}, {"zh", "zh"}};
    for (const auto& [language, lang] : languages) {
        runTask(main().setLanguage(QLatin1String(language)));
        EXPECT_EQ(ExternalLinkService::userAgreementUrl(main().locale()), QStringLiteral("https://tarvo.top/terms?lang=") + QLatin1String(lang));
        EXPECT_EQ(ExternalLinkService::privacyPolicyUrl(main().locale()), QStringLiteral("https://tarvo.top/privacy?lang=") + QLatin1String(lang));
    }
    // The dialog title and the copied address below are both expected in English.
    runTask(main().setLanguage(QStringLiteral("en")));

    // A site the browser may not open: the address is copied and the user told.
    store(AppWebAddresses::websiteKey, QStringLiteral("ftp://legal.example/"));
    DesktopDialog* dialog = tapForDialog("aboutUserAgreement");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->title(), QStringLiteral("Error"));
    // The address stored after the page was opened is the one in use. Its closing slash is not
    // doubled when the document's path is added.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("ftp://legal.example/terms?lang=en"));
    dialog->close();
}

} // namespace
