/*
 * Checks how LimitedConcurrency::forEach paces a list of coroutine actions: how many overlap, in
 * which order they start and what stops it from taking more. A fake action writes its starts, ends
 * and highest overlap into an Items object, and in manual mode waits at a gate that the test opens
 * or fails. The action and its coroutines only point to that object, so it must outlive the run.
 */
#include "platform/limited_concurrency.h"
#include "platform/shared_future.h"
#include "platform/tarvo_error.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// Items that end when the test says so, or on their own after two turns of the loop.
struct Items {
    bool manual = false;
    // Both the action and the test reach a gate through operator[], so whichever comes first
    // creates it. Map nodes do not move, so adding a gate leaves the others where they are.
    std::map<int, Completer<void>> gates;
    QList<int> started;
    QList<int> ended;
    int inFlight = 0;
    int mostInFlight = 0;
};

QCoro::Task<void> runItem(Items* items, int item)
{
    items->started.append(item);
    // Counted before the first suspension, so the maximum includes this item.
    items->mostInFlight = std::max(items->mostInFlight, ++items->inFlight);
    if (items->manual) {
        // If the gate fails, the exception leaves here: the item is not added to `ended` and
        // `inFlight` stays raised.
        co_await items->gates[item].future();
    } else {
        // Without a suspension each item would end before the next one starts, and no overlap
        // could be measured.
        co_await nextEventLoopTurn();
        co_await nextEventLoopTurn();
    }
    --items->inFlight;
    items->ended.append(item);
}

LimitedConcurrency::Action<int> actionOn(Items& items)
{
    // The lambda is not a coroutine itself. runItem copies the pointer and the number into its own
    // frame, so a suspended item does not depend on the lambda.
    return [&items](int item) { return runItem(&items, item); };
}

QList<int> upTo(int count)
{
    QList<int> list;
    for (int i = 1; i <= count; ++i) {
        list.append(i);
    }
    return list;
}

void failWith(Items& items, int item, const char* message)
{
    items.gates[item].completeError(std::make_exception_ptr(StateError(QString::fromLatin1(message))));
}

} // namespace

TEST(LimitedConcurrencyTest, TheLimitIsClampedToOneToFiveAndToTheNumberOfItems)
{
    // Limit 9 over 12 items is cut to 5, while limit 5 over 3 items cannot pass 3.
    const struct {
        int items;
        int limit;
        int most;
    } cases[] = {{6, 0, 1}, {6, -3, 1}, {12, 9, 5}, {3, 5, 3}, {7, 2, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.items << " items, limit " << c.limit);
        Items items;
        runTask(LimitedConcurrency::forEach<int>(upTo(c.items), c.limit, actionOn(items)));
        EXPECT_EQ(items.mostInFlight, c.most);
        EXPECT_EQ(items.started, upTo(c.items)) << "started in list order";
        EXPECT_EQ(items.ended.size(), c.items);
    }
    Items none;
    // The check would leave a -1 in the list if it were asked.
    runTask(LimitedConcurrency::forEach<int>({}, 3, actionOn(none), [&none]() {
        none.started.append(-1);
        return true;
    }));
    EXPECT_TRUE(none.started.isEmpty()) << "neither the action nor the check runs for an empty list";
}

TEST(LimitedConcurrencyTest, AFailureLetsTheRunningActionsEndStartsNoMoreAndIsRaisedLast)
{
    Items items;
    items.manual = true;
    QCoro::Task<void> run = LimitedConcurrency::forEach<int>(upTo(10), 2, actionOn(items));
    ASSERT_TRUE(processEventsUntil([&] { return items.started == QList<int>{1, 2}; }));
    // Item 2 fails while item 1 still waits at its gate, so the run cannot end yet.
    failWith(items, 2, "second failed");
    // Gives the loop the chance to start item 3, which would be the mistake.
    drainEvents();
    EXPECT_EQ(items.started, (QList<int>{1, 2})) << "nothing starts after the failure";
    failWith(items, 1, "first failed later");
    const QString failure = failureOf(std::move(run));
    EXPECT_TRUE(failure.endsWith("second failed")) << "the first failure, once every action ended: " << failure.toStdString();
    EXPECT_EQ(items.started, (QList<int>{1, 2}));
}

TEST(LimitedConcurrencyTest, ACancelledTokenOrAFalseCheckStopsTakingItems)
{
    // The token cancelled while two items run: they end, the rest never starts, and the
    // caller learns it was cancelled rather than failed.
    Items items;
    items.manual = true;
    CancelToken cancel;
    QCoro::Task<void> run = LimitedConcurrency::forEach<int>(upTo(6), 2, actionOn(items), {}, cancel);
    ASSERT_TRUE(processEventsUntil([&] { return items.started.size() == 2; }));
    // Cancelled before the gates open; the other way round, a freed place could take item 3.
    cancel.cancel();
    items.gates[1].complete();
    items.gates[2].complete();
    EXPECT_THROW(runTask(std::move(run)), CancelledError);
    EXPECT_EQ(items.ended, (QList<int>{1, 2}));
    EXPECT_EQ(items.started, (QList<int>{1, 2}));

    // A check that answers false before the first item: nothing runs, no error.
    Items unchecked;
    runTask(LimitedConcurrency::forEach<int>(upTo(4), 3, actionOn(unchecked), []() { return false; }));
    EXPECT_TRUE(unchecked.started.isEmpty());

    // A check that turns false after three items have been taken ends normally.
    Items some;
    int asked = 0;
    // With limit 1 the check is asked before each item: three times true, then false at the
    // fourth.
    runTask(LimitedConcurrency::forEach<int>(upTo(9), 1, actionOn(some), [&asked]() { return ++asked <= 3; }));
    EXPECT_EQ(some.started, (QList<int>{1, 2, 3}));
}
