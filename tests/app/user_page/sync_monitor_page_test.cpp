/*
 * Puts a SyncServiceController through idle, single-task and parallel states and checks what
 * SyncMonitorPage shows for each. Widgets are looked up by object name, so renaming one in the
 * page breaks these tests. After each change to the controller the test calls page.rebuild()
 * before reading, as it runs no event loop in between.
 */
#include "app/generated/l10n.h"
#include "app/page_controller/sync/sync_service_controller.h"
#include "app/user_page/sync_monitor_page.h"
#include "platform/controller_registry.h"
#include "platform/locale_code.h"
#include "tests/support/async_test.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

class SyncMonitorPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        runAwait(S::load(LocaleCode(QStringLiteral("en"))));
        // The registry owns the controller; this raw pointer is good only until TearDown removes
        // it. Pages are locals of the test bodies, so they are gone before that.
        sync = ControllerRegistry::instance().put(std::make_unique<SyncServiceController>());
    }
    void TearDown() override { ControllerRegistry::instance().remove<SyncServiceController>(); }

    QString text(const SyncMonitorPage& page, const char* name) const
    {
        // A tooltip, when set, wins over the label's own text. A missing label gives "(none)", so
        // the comparison fails with a readable value instead of a null dereference.
        auto* label = page.findChild<QLabel*>(QString::fromLatin1(name));
        return label ? label->toolTip().isEmpty() ? label->text() : label->toolTip() : QStringLiteral("(none)");
    }
    static int tags(const SyncMonitorPage& page)
    {
        return static_cast<int>(page.findChildren<QWidget*>(QStringLiteral("syncActiveTask")).size());
    }

    SyncServiceController* sync = nullptr;
};

} // namespace

TEST_F(SyncMonitorPageTest, ShowsTheIdleControllerTheSingleTaskAndTheStage)
{
    SyncMonitorPage page(sync);
    page.resize(600, 400);
    page.show();
    EXPECT_EQ(text(page, "syncState"), S::current().noTask());
    EXPECT_EQ(text(page, "syncItemCount"), QStringLiteral("0/0"));
    EXPECT_EQ(page.findChild<QProgressBar*>("syncProgress")->value(), 0);
    EXPECT_EQ(tags(page), 0);
    EXPECT_EQ(text(page, "syncBytes"), QStringLiteral("0.00 MB / 0.00 MB"));
    EXPECT_EQ(text(page, "syncLastTime"), S::current().lastSyncTime() + QStringLiteral(": none"));
    EXPECT_TRUE(page.findChild<QPushButton*>("syncDownloadAll")->isEnabled());

    // One book downloading: its label, 1 of 1, the bar following the bytes.
    sync->changeStatus(S::current().bookDownloading() + QStringLiteral(" : Dune"), 1, 512 * 1024, 2048 * 1024, 1);
    page.rebuild();
    EXPECT_EQ(text(page, "syncState"), S::current().bookDownloading() + QStringLiteral(" : Dune"));
    EXPECT_EQ(text(page, "syncItemCount"), QStringLiteral("1/1"));
    // The bar counts in thousandths: 512 KiB of 2048 KiB is 0.25, shown as 250.
    EXPECT_EQ(page.findChild<QProgressBar*>("syncProgress")->value(), 250);
    EXPECT_EQ(text(page, "syncBytes"), QStringLiteral("0.50 MB / 2.00 MB"));

    // Three uploads, one finished, two books halfway through their upload step.
    sync->beginParallelStage(S::current().bookUploading(), 3);
    for (const char* key : {"book_1", "book_2", "book_3"}) {
        sync->beginParallelItem(QString::fromLatin1(key), QString::fromLatin1(key));
    }
    sync->finishParallelItem(QStringLiteral("book_1"));
    sync->updateParallelItem(QStringLiteral("book_2"), 50, 100, std::nullopt, 0.0, 0.85);
    sync->updateParallelItem(QStringLiteral("book_3"), 1024 * 1024, 2 * 1024 * 1024, std::nullopt, 0.0, 0.85);
    sync->updateParallelItem(QStringLiteral("book_1"), 99, 100); // finished: dropped
    // The finished book counts as 1. The others are half done in a step that spans 0.0 to 0.85, so
    // each gives 0.5 * 0.85 = 0.425, whatever its size in bytes.
    EXPECT_NEAR(sync->monitorProgressValue(), (1 + 0.425 + 0.425) / 3, 1e-9);
    page.rebuild();
    EXPECT_EQ(text(page, "syncState"), S::current().bookUploading());
    EXPECT_EQ(text(page, "syncItemCount"), QStringLiteral("1/3"));
    // 1.85 / 3 is 0.6167, rounded to 617 thousandths.
    EXPECT_EQ(page.findChild<QProgressBar*>("syncProgress")->value(), 617);
    EXPECT_EQ(tags(page), 2);
    // Only the two running books add bytes; the late 99 for book_1 must not show up here.
    EXPECT_EQ(sync->monitorProgressBytes(), 50 + 1024 * 1024);

    // Seven running items: five tags and "+2"; finishing too often stops at the count.
    sync->beginParallelStage(S::current().bookDownloading(), 7);
    for (int i = 0; i < 7; ++i) {
        sync->beginParallelItem(QStringLiteral("book:%1").arg(i), QStringLiteral("Book %1").arg(i));
    }
    page.rebuild();
    EXPECT_EQ(tags(page), 5);
    EXPECT_EQ(text(page, "syncMoreTasks"), QStringLiteral("+2"));
    // Keys book:7 and book:8 were never begun, so the last two calls must leave the count at 7.
    for (int i = 0; i < 9; ++i) {
        sync->finishParallelItem(QStringLiteral("book:%1").arg(i));
    }
    EXPECT_EQ(sync->parallelCompleted(), 7);
    sync->clearParallelStage();
    EXPECT_EQ(sync->activeTransferProgresses().size(), 0);
    // With only a label given, the counts fall back to 0/0.
    sync->changeStatus(S::current().noTask());
    page.rebuild();
    EXPECT_EQ(text(page, "syncItemCount"), QStringLiteral("0/0"));
}

TEST_F(SyncMonitorPageTest, CancelSyncWorksWhileNothingRuns)
{
    SyncMonitorPage page(sync);
    page.findChild<QPushButton*>("syncCancel")->click();
    EXPECT_FALSE(sync->isBusy());
    EXPECT_EQ(text(page, "syncState"), S::current().noTask());
}
