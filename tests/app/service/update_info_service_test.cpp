/*
 * Checks when the update notes appear, which asset they are read from, and how they share the
 * screen with other modals and the launch sync. The fixture gives a test its own preferences in a
 * temporary directory, English texts and a visible page, and collects diagnostics lines in a list.
 * Where a sheet is expected, a test starts the service's coroutine on that page, pumps events
 * until the sheet is over it, closes it, then runs the task to its end. Whether the notes count as
 * seen is read from the version string left in the cached preferences.
 */
#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/service/app_package_info.h"
#include "app/service/update_info_service.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/desktop_dialog.h"
#include "app/user_widget/modal_queue.h"
#include "platform/diagnostics.h"
#include "platform/file_system_error.h"
#include "platform/locale_code.h"
#include "platform/preferences_store.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

namespace {

// Preferences, texts, the diagnostics sink and the asset directory are shared by the whole
// process, so whatever a test sets here must be undone in TearDown or it carries over into the
// next test.
class UpdateInfoServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GoogleTest builds a new fixture for a test, so the directory is new too and the store
        // starts without a last version.
        MainController::setCachedPrefs(runTask(PreferencesStore::open(dir.filePath(QStringLiteral("prefs.ini")))));
        runAwait(S::load(LocaleCode(QStringLiteral("en"))));
        page.resize(800, 600);
        page.show();
        setDiagnosticsSink([this](const QString& line) { log.append(line); });
    }
    void TearDown() override
    {
        setDiagnosticsSink(nullptr);
        // Undoes the override of the missing-notice test; left in place, it would point later
        // tests at a temporary directory that is gone.
        UpdateInfoService::setAssetDirectoryForTesting({});
        MainController::setCachedPrefs(nullptr);
        S::resetForTesting();
    }

    std::optional<QString> lastVersion() const
    {
        return MainController::cachedPrefs().getString(UpdateInfoService::lastVersionKey);
    }

    // Runs the notice; closes the sheet when one opens. Answers whether one opened.
    bool runNotice(QCoro::Task<> task)
    {
        // The wait also ends when the task finishes without a sheet, so a true value here does not
        // prove that one opened; the lookup below decides that.
        const bool opened =
            processEventsUntil([&]() { return DefaultModalBottomSheet::openOver(&page) != nullptr || task.isReady(); });
        DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::openOver(&page);
        if (sheet) {
            EXPECT_EQ(sheet->title(), QStringLiteral("Update Log"));
            sheet->close();
        }
        // Run even when no sheet opened: a failure kept in the task surfaces here, and the task is
        // finished before the caller reads the stored version.
        runTask(std::move(task));
        return opened && sheet;
    }

    QTemporaryDir dir;
    QWidget page;
    QStringList log;
};

// A null part becomes nullopt, not an empty string, so zh with a null script and HK is a locale
// with a country but no script.
LocaleCode locale(const char* language, const char* script = nullptr, const char* country = nullptr)
{
    return LocaleCode(QString::fromLatin1(language), script ? std::optional(QString::fromLatin1(script)) : std::nullopt,
                      country ? std::optional(QString::fromLatin1(country)) : std::nullopt);
}

} // namespace

TEST_F(UpdateInfoServiceTest, PicksTheAssetOfTheLocaleAndShipsAllFour)
{
    // Traditional Chinese is reached by script (Hant) or by country alone (HK, TW, MO). CN and
    // Hans with SG take the plain file, and fr, which has no notes of its own, falls back to
    // English.
    const std::vector<std::pair<LocaleCode, QString>> rows = {
        {locale("zh", nullptr, "HK"), QStringLiteral("assets/update_info_zh_TW.md")},
        {locale("zh", "Hant"), QStringLiteral("assets/update_info_zh_TW.md")},
        {locale("zh", nullptr, "TW"), QStringLiteral("assets/update_info_zh_TW.md")},
        {locale("zh", nullptr, "MO"), QStringLiteral("assets/update_info_zh_TW.md")},
        {locale("zh", nullptr, "CN"), QStringLiteral("assets/update_info.md")},
        {locale("zh", "Hans", "SG"), QStringLiteral("assets/update_info.md")},
        {locale("ja", nullptr, "JP"), QStringLiteral("assets/update_info_ja.md")},
        {locale("fr"), QStringLiteral("assets/update_info_en.md")},
        {locale("en", nullptr, "US"), QStringLiteral("assets/update_info_en.md")},
    };
    for (const auto& [code, path] : rows) {
        EXPECT_EQ(UpdateInfoService::assetPathForLocale(code), path) << qPrintable(code.toString());
        // Loading the path as well catches a mapping that names a file which is absent or blank.
        EXPECT_FALSE(UpdateInfoService::loadAsset(path).trimmed().isEmpty()) << qPrintable(path);
    }
}

TEST_F(UpdateInfoServiceTest, ShowsTheNoticeOncePerVersion)
{
    ASSERT_FALSE(lastVersion());
    EXPECT_TRUE(runNotice(UpdateInfoService::showIfNeeded(&page)));
    EXPECT_EQ(lastVersion(), AppPackageInfo::versionName());
    // The stored version now equals the current one, so the task ends without a sheet.
    EXPECT_FALSE(runNotice(UpdateInfoService::showIfNeeded(&page)));

    // An older version stored: the notice of this one comes again.
    runTask(MainController::cachedPrefs().setString(UpdateInfoService::lastVersionKey, QStringLiteral("0.9.0")));
    EXPECT_TRUE(runNotice(UpdateInfoService::showIfNeeded(&page)));
    EXPECT_EQ(lastVersion(), AppPackageInfo::versionName());
}

TEST_F(UpdateInfoServiceTest, AMissingNoticeStillRequestsTheLaunchSync)
{
    QTemporaryDir empty;
    UpdateInfoService::setAssetDirectoryForTesting(empty.path());
    // Called directly, the service lets the read failure out; the wrapper called next logs it
    // instead and still runs the callback.
    EXPECT_THROW(runTask(UpdateInfoService::showIfNeeded(&page)), FileSystemError);

    int syncRequests = 0;
    EXPECT_FALSE(runNotice(UpdateInfoService::showThenRequestLaunchSync(&page, [&]() { ++syncRequests; })));
    EXPECT_EQ(syncRequests, 1);
    EXPECT_FALSE(lastVersion()) << "the notice was not shown, so it must come again";
    EXPECT_TRUE(log.join(QLatin1Char('\n')).contains(QStringLiteral("Update notice skipped"))) << qPrintable(log.join('\n'));
}

TEST_F(UpdateInfoServiceTest, RequestsTheLaunchSyncAfterTheNoticeCloses)
{
    int syncRequests = 0;
    // The task is kept here instead of going through runNotice, because the counter has to be read
    // while the sheet is still open.
    QCoro::Task<> task = UpdateInfoService::showThenRequestLaunchSync(&page, [&]() { ++syncRequests; });
    ASSERT_TRUE(processEventsUntil([&]() { return DefaultModalBottomSheet::openOver(&page) != nullptr; }));
    EXPECT_EQ(syncRequests, 0) << "the sync waits for the notice";
    DefaultModalBottomSheet::openOver(&page)->close();
    runTask(std::move(task));
    EXPECT_EQ(syncRequests, 1);
}

// After a command-line import on a fresh home the import's result and the notes come
// together: one at a time, in order, and each goes with Escape.
TEST_F(UpdateInfoServiceTest, TheNotesWaitTheirTurnBehindAnImportResultAndEachClosesOnEscape)
{
    // The page is a parameter and not a capture: a coroutine copies its parameters into its own
    // frame, while captures stay in the lambda object.
    auto importResult = [](QPointer<QWidget> page) -> QCoro::Task<> {
        // Named so that it lives until the coroutine returns, after the dialog has closed; the
        // notes wait for that.
        const ModalQueue::Turn turn = co_await ModalQueue::wait(page);
        auto* dialog = new DesktopDialog(page, QStringLiteral("Import Completed"));
        dialog->addAction(QStringLiteral("Confirm"), [dialog]() { dialog->close(); });
        dialog->open();
        const SharedFuture<QVariant> closed = dialog->result();
        co_await closed;
    };
    // QCoro tasks start running when called, so this order puts the import result first in the
    // queue and the notes behind it.
    QCoro::Task<> result = importResult(&page);
    QCoro::Task<> notes = UpdateInfoService::showIfNeeded(&page);
    ASSERT_TRUE(processEventsUntil([&]() { return DesktopDialog::topmostOver(&page) != nullptr; }));
    // One more round of events gives the notes a chance to open too early; without it the null
    // check could pass merely because they had not got that far.
    QCoreApplication::processEvents();
    EXPECT_EQ(DefaultModalBottomSheet::openOver(&page), nullptr) << "the notes never cover the result";

    QTest::keyClick(DesktopDialog::topmostOver(&page), Qt::Key_Escape);
    runTask(std::move(result));
    ASSERT_TRUE(processEventsUntil([&]() { return DefaultModalBottomSheet::openOver(&page) != nullptr; }));
    EXPECT_EQ(DefaultModalBottomSheet::openOver(&page)->title(), QStringLiteral("Update Log"));
    // The keyboard still sits on the page below: Escape closes the notes all the same.
    QTest::keyClick(&page, Qt::Key_Escape);
    runTask(std::move(notes));
    EXPECT_EQ(DefaultModalBottomSheet::openOver(&page), nullptr);
    EXPECT_EQ(lastVersion(), AppPackageInfo::versionName());
    EXPECT_EQ(ModalQueue::pending(), 0);
}

TEST_F(UpdateInfoServiceTest, TheNotesSayWhatThisBuildDoes)
{
    for (const char* asset : {"assets/update_info_en.md", "assets/update_info.md", "assets/update_info_ja.md",
                              "assets/update_info_zh_TW.md"}) {
        // A text is searched for the phrase in all four languages, so notes saved under the wrong
        // language's name are caught too.
        const QString notes = UpdateInfoService::loadAsset(QString::fromLatin1(asset));
        EXPECT_FALSE(notes.contains(QStringLiteral("cannot be opened")) || notes.contains(QStringLiteral("还不能打开")) ||
                     notes.contains(QStringLiteral("還不能開啟")) || notes.contains(QStringLiteral("まだ開けません")))
            << asset;
    }
    // The checks above would also hold for an empty text; this one needs real content.
    EXPECT_TRUE(UpdateInfoService::loadAsset(QStringLiteral("assets/update_info_en.md")).contains(QStringLiteral("Click a cover to read")));
}
