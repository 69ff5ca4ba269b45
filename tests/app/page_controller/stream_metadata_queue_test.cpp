#include "app/page_controller/stream_library/stream_metadata_queue.h"

#include <gtest/gtest.h>

namespace {

StreamMetadataQueue::Request requestFor(const QString& key)
{
    StreamMetadataQueue::Request request;
    request.key = key;
    request.file.name = key + QStringLiteral(".epub");
    request.file.path = QStringLiteral("/") + request.file.name;
    return request;
}

} // namespace

// A cell that asks again while its first ask waits or runs shares the first ask's cancel,
// so leaving the cell stops the fetch under way; after that cancel a new ask gets a token
// of its own, which the old one's cancel cannot reach.
TEST(StreamMetadataQueueTest, RepeatedAsksShareOneCancelUntilItFires)
{
    StreamMetadataQueue queue;
    StreamMetadataQueue::Request first = requestFor(QStringLiteral("a"));
    queue.attachToken(first);
    queue.enqueue(first);
    StreamMetadataQueue::Request again = requestFor(QStringLiteral("a"));
    queue.attachToken(again);
    queue.enqueue(again);
    EXPECT_EQ(again.tokenSerial, first.tokenSerial);
    EXPECT_EQ(queue.waitingKeys(), QStringList{QStringLiteral("a")});

    queue.start(QStringLiteral("a"));
    queue.cancel(QStringLiteral("a"));
    EXPECT_TRUE(first.token->isCancelled());
    EXPECT_FALSE(queue.hasWaiting());

    StreamMetadataQueue::Request later = requestFor(QStringLiteral("a"));
    queue.attachToken(later);
    EXPECT_NE(later.tokenSerial, first.tokenSerial);
    EXPECT_FALSE(later.token->isCancelled());
    // The cancelled fetch's end does not take the new ask's token with it.
    EXPECT_TRUE(queue.finish(first, queue.generation()));
    queue.cancel(QStringLiteral("a"));
    EXPECT_TRUE(later.token->isCancelled());
}

// A fetch that ends after everything was cancelled counts for nothing: the running count
// went with the cancel, so it never drops below the fetches really running and the queue
// never starts more than its limit.
TEST(StreamMetadataQueueTest, AFetchEndingAfterACancelOfEverythingLeavesTheCountsAlone)
{
    StreamMetadataQueue queue;
    StreamMetadataQueue::Request old = requestFor(QStringLiteral("old"));
    queue.attachToken(old);
    queue.start(old.key);
    const int oldGeneration = queue.generation();
    queue.cancelAll(false);
    EXPECT_TRUE(old.token->isCancelled());
    EXPECT_EQ(queue.runningCount(), 0);

    StreamMetadataQueue::Request fresh = requestFor(QStringLiteral("fresh"));
    queue.attachToken(fresh);
    queue.start(fresh.key);
    EXPECT_FALSE(queue.finish(old, oldGeneration));
    EXPECT_EQ(queue.runningCount(), 1);
    EXPECT_TRUE(queue.isRunning(QStringLiteral("fresh")));
    EXPECT_TRUE(queue.finish(fresh, queue.generation()));
    EXPECT_EQ(queue.runningCount(), 0);
    EXPECT_EQ(queue.fetchesStarted(), 2);
}

// A cancel that keeps the visible cells (a re-sort of the same folder) gives each a fresh,
// live token; the ones that waited are gone and their old tokens are cancelled.
TEST(StreamMetadataQueueTest, ACancelKeepingTheVisibleCellsGivesThemFreshTokens)
{
    StreamMetadataQueue queue;
    StreamMetadataQueue::Request shown = requestFor(QStringLiteral("shown"));
    queue.attachToken(shown);
    queue.rememberVisible(shown);
    queue.enqueue(shown);
    queue.cancelAll(true);
    EXPECT_TRUE(shown.token->isCancelled());
    EXPECT_FALSE(queue.hasWaiting());
    const std::optional<StreamMetadataQueue::Request> kept = queue.visible(QStringLiteral("shown"));
    ASSERT_TRUE(kept.has_value());
    ASSERT_TRUE(kept->token.has_value());
    EXPECT_FALSE(kept->token->isCancelled());
    EXPECT_NE(kept->tokenSerial, shown.tokenSerial);

    queue.cancelAll(false);
    EXPECT_FALSE(queue.visible(QStringLiteral("shown")).has_value());
}
