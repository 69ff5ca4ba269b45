/*
 * Checks when ReaderKeepScreenOnService asks for the display to be kept awake. The service is
 * given a lambda in place of a wake lock, which records the requested state in held. Readers are
 * told apart by address, so two ints serve as owners. After a change of application state or
 * preference, the tests await refresh() before they read held.
 */
#include "app/service/reader_keep_screen_on_service.h"

#include "app/service/main_controller.h"
#include "platform/preferences_store.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

class ReaderKeepScreenOnServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        prefs = runTask(PreferencesStore::open(dir.filePath(QStringLiteral("p.ini"))));
        MainController::setCachedPrefs(prefs);
    }
    void TearDown() override { MainController::setCachedPrefs(nullptr); }

    // The wake lock's last state, as the service left it.
    std::optional<bool> held;
    // The lambda writes to held, which is declared earlier and so is destroyed after the service.
    ReaderKeepScreenOnService service{[this](bool on) -> QCoro::Task<> {
        held = on;
        co_return;
    }};
    QTemporaryDir dir;
    std::shared_ptr<PreferencesStore> prefs;
    int readerA = 0;
    int readerB = 0;
};

TEST_F(ReaderKeepScreenOnServiceTest, AnOpenReaderHoldsTheDisplayOnlyInTheForeground)
{
    runAwait(service.enterReader(&readerA));
    EXPECT_EQ(held, true) << "an absent preference keeps the display awake";
    service.applicationStateChanged(Qt::ApplicationHidden);
    runAwait(service.refresh());
    EXPECT_EQ(held, false);
    service.applicationStateChanged(Qt::ApplicationInactive);
    runAwait(service.refresh());
    EXPECT_EQ(held, true) << "another window on top is still the foreground";
    runTask(prefs->setString(QStringLiteral("keepScreenOn"), QStringLiteral("false")));
    runAwait(service.refresh());
    EXPECT_EQ(held, false);
}

TEST_F(ReaderKeepScreenOnServiceTest, AReaderThatNoLongerOwnsTheLockChangesNothing)
{
    runAwait(service.enterReader(&readerA));
    runAwait(service.enterReader(&readerB));
    // readerB has already taken over, so this late leave must neither clear the owner nor release
    // the display.
    runAwait(service.leaveReader(&readerA));
    EXPECT_EQ(service.owner(), &readerB);
    EXPECT_EQ(held, true);
    runAwait(service.leaveReader(&readerB));
    EXPECT_EQ(service.owner(), nullptr);
    EXPECT_EQ(held, false);
}

TEST_F(ReaderKeepScreenOnServiceTest, AFailingWakeLockIsSwallowedAndTheNextUpdateStillRuns)
{
    int calls = 0;
    ReaderKeepScreenOnService failing([&calls](bool) -> QCoro::Task<> {
        ++calls;
        throw std::runtime_error("no screen saver");
        // Never reached, but it makes the lambda a coroutine: the exception is then stored in the
        // task and surfaces where it is awaited.
        co_return;
    });
    EXPECT_NO_THROW(runAwait(failing.enterReader(&readerA)));
    EXPECT_NO_THROW(runAwait(failing.leaveReader(&readerA)));
    EXPECT_EQ(calls, 2);
}
