/*
 * Runs update checks from the request to the dialog on screen, with a local HTTPS server giving
 * the answers. The fixture puts a main controller with a visible page into the global registry,
 * and redirects opened https links and diagnostic lines into members that the tests read. A test
 * sets the server's reply, starts a check with a chosen installed build, waits for a dialog or for
 * the end of the task, and then inspects or clicks the dialog. Since the controller registry,
 * preferences, texts, link handler and log sink are global, TearDown resets each of them.
 */
#include "app/generated/l10n.h"
#include "app/service/app_web_addresses.h"
#include "app/service/main_controller.h"
#include "app/service/check_update_service.h"
#include "app/user_widget/desktop_dialog.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"
#include "platform/preferences_store.h"
#include "tests/app/service/https_test_server_test_support.h"
#include "tests/app/service/opened_links_test_support.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QPushButton>
#include <QTemporaryDir>

namespace {

// Builds a complete answer in which only the build number and the force flag vary. With installed
// build 99, a build number of 100 is an update; with installed build 100 it is not.
QByteArray answer(int buildNumber, bool forceUpdate)
{
    return QByteArray(R"({"code": 0, "data": {"downloads": {"macos": "https://tarvo.top/mac.dmg",
        "windows": "https://tarvo.top/win.exe", "linux": "https://tarvo.top/tarvo.AppImage"},
        "latest_version": "2.0.0", "version_code": 200, "build_number": )") +
           QByteArray::number(buildNumber) + R"(, "release_notes": "**New** things", "force_update": )" +
           (forceUpdate ? "true" : "false") + R"(, "release_channel": "stable"}})";
}

// The checks as the launch and the About page run them, against the test's own server,
// with a main page to show dialogs on.
class CheckUpdateDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Preferences and English texts are in place before the controller and the page exist, and
        // the titles and button texts compared below are the English ones.
        MainController::setCachedPrefs(runTask(PreferencesStore::open(dir.filePath(QStringLiteral("prefs.ini")))));
        runAwait(S::load(LocaleCode(QStringLiteral("en"))));
        main = ControllerRegistry::instance().put(std::make_unique<MainController>());
        page = new QWidget;
        page->resize(900, 700);
        page->show();
        main->setContext(page);
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &opened, "open");
        setDiagnosticsSink([this](const QString& line) { log.append(line); });
    }
    void TearDown() override
    {
        // The sink captures this fixture, so it is removed before the members it writes to are
        // destroyed.
        setDiagnosticsSink(nullptr);
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        delete page.data();
        processEventsUntil([]() { return true; });
        ControllerRegistry::instance().clear();
        MainController::setCachedPrefs(nullptr);
        S::resetForTesting();
    }

    // The endpoint gets a client configuration that accepts the test server's certificate; with
    // the normal one the request would fail. The installed build is passed as text.
    CheckUpdateService service(const QString& installedBuild)
    {
        return CheckUpdateService({UpdateEndpoint(server.baseAddress(), HttpsTestServer::trustingClientConfiguration()),
                                   installedBuild, QStringLiteral("https://tarvo.top/")});
    }

    // Starts a check and answers the dialog it opens (nullptr when the check ends without one).
    DesktopDialog* dialogOf(QCoro::Task<>& task)
    {
        // Waiting for the dialog alone would hold up a check that ends silently until the wait ran
        // out, so the end of the task stops the wait too.
        processEventsUntil([&]() { return DesktopDialog::topmostOver(page) != nullptr || task.isReady(); });
        return DesktopDialog::topmostOver(page);
    }

    static QStringList actionTexts(const DesktopDialog* dialog)
    {
        QStringList texts;
        for (const QPushButton* button : dialog->actions()) {
            texts.append(button->text());
        }
        return texts;
    }

    QTemporaryDir dir;
    HttpsTestServer server;
    MainController* main = nullptr;
    QPointer<QWidget> page;
    OpenedLinks opened;
    QStringList log;
};

} // namespace

TEST_F(CheckUpdateDialogTest, TellsOnlyAManualCheckThatTheVersionIsCurrent)
{
    server.setReply({200, answer(100, false)});
    QCoro::Task<> quiet = service(QStringLiteral("100")).checkUpdate(false);
    EXPECT_EQ(dialogOf(quiet), nullptr);
    runTask(std::move(quiet));

    QCoro::Task<> manual = service(QStringLiteral("100")).checkUpdate(true);
    DesktopDialog* dialog = dialogOf(manual);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->title(), QStringLiteral("Hint"));
    // Nothing has closed the hint, and the check still runs to its end. The dialog of a required
    // update, in contrast, holds its check open.
    runTask(std::move(manual));
    EXPECT_EQ(server.targets().value(0), "/api/check_update/pc?lan=en");
}

TEST_F(CheckUpdateDialogTest, OffersAnOptionalUpdateOnlyWhenAskedTo)
{
    server.setReply({200, answer(100, false)});
    // The second argument decides whether an optional update is offered when the check is not
    // manual. Build 99 is behind 100 in both halves of this test, so only this argument makes the
    // difference.
    QCoro::Task<> hidden = service(QStringLiteral("99")).checkUpdate(false, false);
    EXPECT_EQ(dialogOf(hidden), nullptr);
    runTask(std::move(hidden));

    QCoro::Task<> shown = service(QStringLiteral("99")).checkUpdate(false, true);
    DesktopDialog* dialog = dialogOf(shown);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->title(), QStringLiteral("New Version"));
    EXPECT_EQ(actionTexts(dialog), (QStringList{QStringLiteral("Cancel"), QStringLiteral("Update")}));
    EXPECT_TRUE(dialog->isBarrierDismissible());
    // Closing may also delete the dialog. The guarded pointer turns null then, and the last check
    // accepts either outcome.
    QPointer<DesktopDialog> watched = dialog;
    // Index 1 is Update, because Cancel comes first in the list compared above.
    dialog->actions().at(1)->click();
    ASSERT_TRUE(processEventsUntil([&]() { return shown.isReady(); }));
    runTask(std::move(shown));
    // The expected address is the linux entry of the answer, as the download is chosen by the
    // platform the test runs on.
    EXPECT_EQ(opened.urls, (QList<QUrl>{QUrl(QStringLiteral("https://tarvo.top/tarvo.AppImage"))}));
    EXPECT_TRUE(!watched || watched->isClosed());
}

TEST_F(CheckUpdateDialogTest, BlocksBehindARequiredUpdate)
{
    server.setReply({200, answer(100, true)});
    QCoro::Task<> check = service(QStringLiteral("99")).checkUpdate(false, false);
    DesktopDialog* dialog = dialogOf(check);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->title(), QStringLiteral("App Version Too Low"));
    EXPECT_EQ(actionTexts(dialog), (QStringList{QStringLiteral("Update")}));
    EXPECT_FALSE(dialog->isBarrierDismissible());
    dialog->actions().at(0)->click();
    ASSERT_TRUE(processEventsUntil([&]() { return !opened.urls.isEmpty(); }));
    // The condition is never true, so the full 50 ms pass and a dialog that was about to close
    // would have had time to do so.
    processEventsUntil([]() { return false; }, std::chrono::milliseconds(50));
    EXPECT_FALSE(dialog->isClosed()) << "a required update stays after Update";
    EXPECT_FALSE(check.isReady());
    // Update leaves both the dialog and the check open, so the test closes the dialog itself; the
    // task could not finish otherwise.
    dialog->close();
    runTask(std::move(check));
}

TEST_F(CheckUpdateDialogTest, ShowsAFailureOnlyToAManualCheck)
{
    server.setReply({503, "busy"});
    QCoro::Task<> quiet = service(QStringLiteral("99")).checkUpdate(false);
    EXPECT_EQ(dialogOf(quiet), nullptr);
    runTask(std::move(quiet));
    // A quiet check shows no dialog for a failure, but the log still gets the error with its
    // status.
    EXPECT_TRUE(log.join('\n').contains(QStringLiteral("Check update failed: HttpException: Update check returned HTTP 503")))
        << qPrintable(log.join('\n'));

    QCoro::Task<> manual = service(QStringLiteral("99")).checkUpdate(true);
    DesktopDialog* dialog = dialogOf(manual);
    runTask(std::move(manual));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->title(), QStringLiteral("Error"));
}

TEST_F(CheckUpdateDialogTest, WithoutAnAddressNothingIsAskedAndOnlyAManualCheckSaysItFailed)
{
    // A build that names no update service and a user who set none.
    ASSERT_TRUE(runTask(MainController::cachedPrefs().setString(AppWebAddresses::updateServiceKey, QStringLiteral(" "))));
    EXPECT_EQ(AppWebAddresses::updateServiceBaseUrl(), AppWebAddresses::defaultUpdateService());
    const auto unset = [] {
        return CheckUpdateService({UpdateEndpoint(QString()), QStringLiteral("99"), QStringLiteral("https://tarvo.top/")});
    };
    QCoro::Task<> quiet = unset().checkUpdate(false);
    EXPECT_EQ(dialogOf(quiet), nullptr);
    runTask(std::move(quiet));
    // One line, with no trace of where it was thrown.
    ASSERT_EQ(log.size(), 1) << qPrintable(log.join('\n'));
    EXPECT_TRUE(log.front().contains(QStringLiteral("no update service address is set"), Qt::CaseInsensitive)) << qPrintable(log.front());
    EXPECT_FALSE(log.front().contains(QLatin1Char('\n'))) << qPrintable(log.front());

    QCoro::Task<> manual = unset().checkUpdate(true);
    DesktopDialog* dialog = dialogOf(manual);
    runTask(std::move(manual));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->title(), QStringLiteral("Error"));
    // The test server is running but saw no connection: both checks failed before any network
    // access.
    EXPECT_EQ(server.connections(), 0);

    // The setting still points the check at a service.
    ASSERT_TRUE(runTask(MainController::cachedPrefs().setString(AppWebAddresses::updateServiceKey,
                                                                 QStringLiteral("https://updates.test/"))));
    // The trailing slash is dropped, so request paths that begin with a slash can be appended to
    // the base.
    EXPECT_EQ(AppWebAddresses::updateServiceBaseUrl(), QStringLiteral("https://updates.test"));
}
