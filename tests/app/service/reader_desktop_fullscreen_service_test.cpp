/*
 * Checks who may change full screen: the last reader to enter owns it, and an exit by another
 * reader is ignored. The desktop service drives the window through an injected setter, which the
 * fixture replaces with a recorder that can fail once. The system UI service is exercised through
 * static calls, so its state is shared by the process and its test releases ownership at the end.
 */
#include "app/service/reader_desktop_fullscreen_service.h"

#include "app/service/reader_system_ui_service.h"
#include "app/service/desktop_window_manager.h"
#include "platform/tarvo_error.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QKeyEvent>

class ReaderDesktopFullscreenServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failing call throws before it is recorded, and clears failNext so that only one call
        // fails.
        service.setFullScreenSetter([this](bool on) {
            if (failNext) {
                failNext = false;
                throw StateError(QStringLiteral("No window"));
            }
            calls.push_back(on);
        });
    }

    ReaderDesktopFullscreenService service;
    std::vector<bool> calls;
    bool failNext = false;
    // Only the addresses of these two matter; they serve as owner identities and their values are
    // never read.
    int readerA = 0;
    int readerB = 0;
};

TEST_F(ReaderDesktopFullscreenServiceTest, OnlyTheOwnerLeavesFullScreen)
{
    runAwait(service.enter(&readerA));
    EXPECT_TRUE(service.isFullscreen());
    // Entering while another reader holds full screen takes ownership over and calls the setter
    // again, hence two true entries in calls.
    runAwait(service.enter(&readerB));
    runAwait(service.exit(&readerA));
    EXPECT_TRUE(service.isFullscreen()) << "reader A closed after B opened";
    EXPECT_EQ(service.owner(), &readerB);
    runAwait(service.exit(&readerB));
    EXPECT_FALSE(service.isFullscreen());
    EXPECT_EQ(calls, (std::vector<bool>{true, true, false}));
}

TEST_F(ReaderDesktopFullscreenServiceTest, AFailedEnterLeavesEverythingAsItWas)
{
    runAwait(service.enter(&readerA));
    runAwait(service.exit(&readerA));
    failNext = true;
    EXPECT_THROW(runAwait(service.enter(&readerB)), StateError);
    EXPECT_FALSE(service.isFullscreen());
    // Ownership must not pass to reader B when the setter throws, or a later exit would act on a
    // full screen that never began.
    EXPECT_EQ(service.owner(), nullptr);
}

TEST_F(ReaderDesktopFullscreenServiceTest, EscapeLeavesFullScreenHoweverItWasEntered)
{
    const QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    EXPECT_FALSE(service.handleKeyEvent(escape)) << "outside full screen Escape is for others";
    // The window is already full screen when it reports this, so the setter is not called: calls
    // ends up with just the false from Escape.
    service.onWindowEnterFullScreen(); // the window's own control
    EXPECT_TRUE(service.handleKeyEvent(escape));
    EXPECT_FALSE(service.isFullscreen());
    EXPECT_EQ(calls, (std::vector<bool>{false}));
    const QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    runAwait(service.enter(&readerA));
    EXPECT_FALSE(service.handleKeyEvent(other));
}

TEST(ReaderSystemUiService, MenuVisibilityCountsOnlyForTheOwner)
{
    int readerA = 0;
    int readerB = 0;
    runAwait(ReaderSystemUiService::enterReaderFullscreen(&readerA));
    // The counter belongs to the process and may have moved already, so the check below is
    // relative to this value.
    const int before = ReaderSystemUiService::generation();
    ReaderSystemUiService::setReaderMenuVisible(&readerB, true);
    EXPECT_FALSE(ReaderSystemUiService::menuVisible());
    ReaderSystemUiService::setReaderMenuVisible(&readerA, true);
    EXPECT_TRUE(ReaderSystemUiService::menuVisible());
    ReaderSystemUiService::setReaderMenuVisible(&readerA, true);
    EXPECT_EQ(ReaderSystemUiService::generation(), before + 1) << "an unchanged visibility is not applied again";
    runAwait(ReaderSystemUiService::exitReaderFullscreen(&readerB));
    EXPECT_EQ(ReaderSystemUiService::owner(), &readerA);
    // The menu is still visible at this point, so the exit has to reset that flag along with the
    // owner.
    runAwait(ReaderSystemUiService::exitReaderFullscreen(&readerA));
    EXPECT_EQ(ReaderSystemUiService::owner(), nullptr);
    EXPECT_FALSE(ReaderSystemUiService::menuVisible());
}
