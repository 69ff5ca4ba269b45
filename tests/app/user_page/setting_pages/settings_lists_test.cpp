/*
 * Drives the error log page and the password library page through their static tasks, with the
 * real services and the real library database beneath them. Each test writes rows first, loads the
 * page from them, acts on the page and then compares its entries with the toasts it raised.
 * Questions a user would answer come from injected callbacks that read a local variable, so a test
 * changes the answer by changing that variable. The log file and the database are shared by the
 * process, which is why the fixture empties them around each test.
 */
#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/service/import_log_service.h"
#include "app/user_page/setting_pages/import_log_page.h"
#include "app/user_page/setting_pages/password_library_settings.h"
#include "platform/diagnostics.h"
#include "tests/support/async_test.h"
#include "tests/support/removed_library_database.h"
#include "tests/support/toast_recorder.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>

using Ops = DatabaseControllerLocalLibraryOperations;

namespace {

// Takes the text by value so the coroutine frame holds its own copy, whatever the caller does with
// its variable afterwards.
QCoro::Task<std::optional<QString>> answer(std::optional<QString> text)
{
    co_return text;
}

} // namespace

class SettingsListsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both stores are emptied before the log service is reset, so the service starts again
        // with no file of an earlier test to read.
        removeLibraryDatabase();
        QFile::remove(ImportLogService::logFilePath());
        ImportLogService::instance().resetForTesting();
    }
    void TearDown() override
    {
        ImportLogService::instance().resetForTesting();
        runTask(DatabaseController::instance().closeDatabase());
    }
};

TEST_F(SettingsListsTest, ErrorLogPageListsNewestFirstClearsAndExportsWhereAsked)
{
    ToastRecorder toasts;
    {
        // With no log entries there is nothing to export or clear, so both buttons must be hidden
        // after the load.
        ImportLogPage page;
        runTask(ImportLogPage::load(&page));
        EXPECT_TRUE(page.exportButton()->isHidden());
        EXPECT_TRUE(page.clearButton()->isHidden());
    }
    runTask(ImportLogService::instance().addLog(u"old.epub"_qs, u"one"_qs));
    runTask(ImportLogService::instance().addLog(u"new.pdf"_qs, u"two"_qs));
    ImportLogPage page;
    QTemporaryDir dir;
    std::optional<QString> target = dir.filePath(u"chosen.csv"_qs);
    // Captures `target` by reference: the later reset and reassignment change the answer without
    // setting the callback again.
    page.setSaveTarget([&target](const QString& suggested) {
        EXPECT_EQ(suggested, u"import_error_logs.csv"_qs);
        return target;
    });
    runTask(ImportLogPage::load(&page));
    ASSERT_EQ(page.entries().size(), 2);
    EXPECT_EQ(page.entries()[0].fileName, u"new.pdf"_qs);
    EXPECT_FALSE(page.exportButton()->isHidden());
    EXPECT_TRUE(page.list()->item(0)->text().contains(u"new.pdf"_qs));

    runTask(ImportLogPage::exportLogs(&page));
    QFile csv(*target);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    EXPECT_TRUE(csv.readAll().startsWith("Time,FileName,Reason\n"));
    target.reset();
    runTask(ImportLogPage::exportLogs(&page)); // cancelled: nothing written, nothing shown
    // The parent folders do not exist, so the file cannot be opened for writing and the export
    // must report it.
    target = dir.filePath(u"no/such/folder/x.csv"_qs);
    runTask(ImportLogPage::exportLogs(&page));
    EXPECT_TRUE(toasts.saw(u"Log export failed"_qs));

    runTask(ImportLogPage::clearConfirmed(&page));
    EXPECT_TRUE(page.entries().isEmpty());
    EXPECT_TRUE(page.clearButton()->isHidden());
    EXPECT_TRUE(toasts.saw(u"Log cleared"_qs));
    // Asks the service as well, since an empty page alone would not show that the stored log is
    // gone.
    EXPECT_TRUE(runTask(ImportLogService::instance().getLogs()).isEmpty());
}

TEST_F(SettingsListsTest, PasswordListIsMaskedUntilAskedAndRefusesDuplicates)
{
    ToastRecorder toasts;
    runTask(Ops::insertPasswordLibraryItem(u"hunter2"_qs));
    PasswordLibrarySettings page;
    std::optional<QString> typed = u"hunter2"_qs;
    // `typed` is read at each question, so a duplicate, a new password and a cancelled question
    // share this one callback.
    page.setAskPassword([&typed](QPointer<QWidget>) { return answer(typed); });
    runTask(PasswordLibrarySettings::reload(&page));
    ASSERT_EQ(page.entries().size(), 1);
    // One bullet for each of the seven characters of "hunter2".
    EXPECT_EQ(page.shownPasswords(), QStringList{u"•••••••"_qs});
    page.reveal(page.entries()[0].passwordId, true);
    EXPECT_EQ(page.shownPasswords(), QStringList{u"hunter2"_qs});
    page.reveal(page.entries()[0].passwordId, false);

    runTask(PasswordLibrarySettings::addPassword(&page));
    EXPECT_TRUE(toasts.saw(u"Password already exists"_qs));
    EXPECT_EQ(page.entries().size(), 1);
    typed = u"hunter2 "_qs; // a trailing blank makes another password
    runTask(PasswordLibrarySettings::addPassword(&page));
    EXPECT_TRUE(toasts.saw(u"Password added"_qs));
    ASSERT_EQ(page.entries().size(), 2);
    EXPECT_EQ(page.entries()[1].password, u"hunter2 "_qs);
    // An empty optional is a cancelled question: the list keeps its two entries.
    typed.reset();
    runTask(PasswordLibrarySettings::addPassword(&page));
    EXPECT_EQ(page.entries().size(), 2);

    // Deletes by the id of the first row; what remains must be the variant with the trailing
    // blank, which shows that the two are told apart.
    runTask(PasswordLibrarySettings::deletePassword(&page, page.entries()[0].passwordId));
    EXPECT_TRUE(toasts.saw(u"Password deleted"_qs));
    ASSERT_EQ(page.entries().size(), 1);
    EXPECT_EQ(page.entries()[0].password, u"hunter2 "_qs);
    // Nothing of a password reaches the diagnostics.
    for (const QString& line : toasts.lines) {
        EXPECT_FALSE(line.contains(u"hunter2"_qs)) << line.toStdString();
    }
}
