/*
 * Drives automatic page turning by calling pageTimerFired() and frameTick() directly, so no test
 * waits for real time. The fixture attaches a reader made of callbacks that count turns or collect
 * scroll fractions, and the tests compare those records after changing the running, foreground or
 * reader mode state. Interval settings are written to storage first and take effect through
 * initData().
 */
#include "app/page_controller/auto_page_turn_controller.h"

#include "tests/app/page_controller/library_test_support.h"
#include "tests/support/async_test.h"

#include "platform/controller_registry.h"
#include "platform/tarvo_error.h"
#include "tests/support/text_literal.h"

namespace {

} // namespace

class AutoPageTurnControllerTest : public LibraryTest {
protected:
    // The callbacks keep the raw pointers, so the variables must outlive the calls made on the
    // controller. next is required, as it is incremented without a check; the others may be null,
    // which ignores the event or means a paged reader.
    AutoPageTurnController& attached(int* next, int* previous = nullptr, std::vector<double>* advances = nullptr,
                                     bool* continuous = nullptr)
    {
        AutoPageTurnController::Reader reader;
        // The address serves as the reader's identity: detachReader() and refreshReaderMode() are
        // given the same address later.
        reader.owner = &owner;
        reader.onNextPage = [next] { ++*next; };
        reader.onPreviousPage = [previous] {
            if (previous) {
                ++*previous;
            }
        };
        // The flag is read through the pointer at each call, so a test can change the mode while
        // the reader stays attached.
        reader.isContinuous = [continuous] { return continuous && *continuous; };
        reader.onContinuousAdvance = [advances](double fraction) {
            if (advances) {
                advances->push_back(fraction);
            }
            return true;
        };
        controller.attachReader(std::move(reader));
        return controller;
    }

    AutoPageTurnController controller;
    int owner = 0;
};

TEST_F(AutoPageTurnControllerTest, StoredIntervalsAreHeldToTheRangeAndStepsStoreOnlyChanges)
{
    struct Case {
        const char* stored;
        int expected;
    };
    // 3 is raised to the lower bound 5, 2000 is cut to the upper bound 990, and a text that is no
    // number gives 30.
    for (const Case& entry : std::vector<Case>{{"3", 5}, {"2000", 990}, {"soon", 30}, {"45", 45}}) {
        setting(lit("autoPageTurnIntervalSeconds"), lit(entry.stored));
        runTask(controller.initData());
        EXPECT_EQ(controller.intervalSeconds(), entry.expected) << entry.stored;
    }

    setting(lit("autoPageTurnIntervalSeconds"), lit("5"));
    runTask(controller.initData());
    int notices = 0;
    QObject::connect(&controller, &AutoPageTurnController::changed, [&notices] { ++notices; });
    runTask(controller.decreaseInterval());
    EXPECT_EQ(notices, 0) << "at 5 nothing changes";
    setting(lit("autoPageTurnIntervalSeconds"), lit("987"));
    runTask(controller.initData());
    // Counting starts again here so that a notice from the reload cannot mix with the one from the
    // step.
    notices = 0;
    runTask(controller.increaseInterval());
    EXPECT_EQ(controller.intervalSeconds(), 990);
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(runTask(main().getGlobalData(lit("autoPageTurnIntervalSeconds"), {})), lit("990"));
}

TEST_F(AutoPageTurnControllerTest, TurnsOnlyWhileRunningAttachedAndInTheForeground)
{
    EXPECT_THROW(runTask(controller.start()), StateError);
    int next = 0;
    int previous = 0;
    attached(&next, &previous);
    controller.pageTimerFired();
    EXPECT_EQ(next, 0) << "not running";
    runTask(controller.start());
    ASSERT_TRUE(controller.isRunning());
    EXPECT_FALSE(controller.playsContinuously());
    controller.pageTimerFired();
    EXPECT_EQ(next, 1);
    controller.setResumed(false);
    controller.pageTimerFired();
    EXPECT_EQ(next, 1) << "a firing in the background turns nothing";
    controller.setResumed(true);
    controller.previousPage();
    EXPECT_EQ(previous, 1);

    // The address of a different variable stands for a reader that is not attached.
    int other = 0;
    controller.detachReader(&other);
    EXPECT_TRUE(controller.isRunning()) << "another reader cannot detach this one";
    controller.detachReader(&owner);
    EXPECT_FALSE(controller.isRunning());
    EXPECT_THROW(controller.nextPage(), StateError);
}

TEST_F(AutoPageTurnControllerTest, AContinuousReaderScrollsOnePagePerIntervalFrameByFrame)
{
    setting(lit("autoPageTurnIntervalSeconds"), lit("30"));
    runTask(controller.initData());
    int next = 0;
    std::vector<double> advances;
    bool continuous = true;
    attached(&next, nullptr, &advances, &continuous);
    runTask(controller.start());
    ASSERT_TRUE(controller.playsContinuously());
    controller.frameTick(std::chrono::microseconds(16000));
    controller.frameTick(std::chrono::microseconds(32000));
    ASSERT_EQ(advances.size(), 2u);
    // The second frame came 16000 microseconds after the first, and a page takes 30 s, or 30000000
    // microseconds, so the step is about 0.00053 of a page.
    EXPECT_DOUBLE_EQ(advances[1], 16000.0 / 30000000.0);
    controller.setResumed(false);
    controller.setResumed(true);
    // Measured from the last frame at 32000, this one would scroll 868000 microseconds' worth,
    // about 0.029 of a page, in one jump.
    controller.frameTick(std::chrono::microseconds(900000));
    EXPECT_EQ(advances.size(), 2u) << "the first frame back only records its time";

    continuous = false;
    // Changing the flag does not notify the controller; this call makes it ask the reader for its
    // mode again.
    controller.refreshReaderMode(&owner);
    EXPECT_FALSE(controller.playsContinuously()) << "the playback follows the reader into pages";
}
