#include "reader_core/src/layout/reader_session/reader_background_slice.h"

#include "tests/reader_core/src/layout/reader_session/reader_session_test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

using namespace std::chrono_literals;

namespace {

struct Slices {
    std::shared_ptr<session_test::ManualSessionClock> clock = std::make_shared<session_test::ManualSessionClock>();
    std::shared_ptr<ReaderBackgroundSlice> slice = std::make_shared<ReaderBackgroundSlice>(clock, 4ms);
    int pass = 0;  // passes of the loop the test has run
    std::vector<std::pair<int, char>> worked;  // (pass, task) per slice of work
};

// Works `slices` slices, each until the shared slice is spent (a check of the clock is a
// millisecond of work here), and gives way between them.
QCoro::Task<> work(Slices* slices, char name, int count)
{
    co_await slices->slice->enter();
    for (int i = 0; i < count; ++i) {
        while (slices->slice->mayContinue()) {
        }
        slices->worked.emplace_back(slices->pass, name);
        co_await slices->slice->nextWake();
    }
}

} // namespace

// One task's slice per pass of the loop; those a pass had no room for go first at the
// next, in the order they came, so a task that comes later still has its turn.
TEST(ReaderBackgroundSlice, OneSlicePerPassTakenInTurn)
{
    Slices slices;
    slices.clock->setReadingCost(1ms);
    // Before the loop runs: `a` opens a slice, `b` finds it open and waits.
    slices.pass = -1;
    work(&slices, 'a', 3);
    work(&slices, 'b', 3);
    for (slices.pass = 0; slices.pass < 20; ++slices.pass) {
        if (slices.pass == 3) {
            work(&slices, 'c', 2);
        }
        QCoreApplication::processEvents();
    }
    const std::vector<std::pair<int, char>> expected{{-1, 'a'}, {0, 'a'}, {1, 'b'}, {2, 'a'},
                                                     {3, 'b'}, {4, 'c'}, {5, 'b'}, {6, 'c'}};
    EXPECT_EQ(slices.worked, expected);
}
