#include "app/service/pdf/pdf_blocking_reader.h"
#include "platform/shared_future.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

struct Owner {
    Completer<void> gate; // the prefetch's fetch ends when it opens
    int prefetchesBegun = 0;
    int readsServed = 0;
};

QCoro::Task<QByteArray> served(std::shared_ptr<Owner> owner, qint64 length)
{
    ++owner->readsServed;
    co_return QByteArray(length, 'r');
}

QCoro::Task<> fetched(std::shared_ptr<Owner> owner)
{
    ++owner->prefetchesBegun;
    co_await owner->gate.future();
}

} // namespace

TEST(PdfBlockingReader, APrefetchHoldsTheWorkerOnlyOverALinkOfOneReadAtATime)
{
    for (const bool inTurn : {false, true}) {
        SCOPED_TRACE(inTurn ? "one read at a time" : "reads side by side");
        auto owner = std::make_shared<Owner>();
        auto reader = PdfBlockingReader::create([owner](qint64, qint64 length) { return served(owner, length); },
                                                [owner](std::vector<PdfByteSpan>) { return fetched(owner); }, inTurn);
        std::atomic<bool> readBack{false};
        std::thread worker([&] {
            reader->prefetch({{0, 10}});
            char bytes[4] = {};
            readBack = reader->read(bytes, 0, 4) == 4;
        });
        ASSERT_TRUE(processEventsUntil([&] { return owner->prefetchesBegun == 1; }));
        if (inTurn) {
            // The worker waits for the prefetch: its read would start a transfer between runs.
            drainEvents();
            EXPECT_EQ(owner->readsServed, 0);
            owner->gate.complete();
        }
        // Side by side, the read is answered while the prefetch's fetch is still under way.
        EXPECT_TRUE(processEventsUntil([&] { return readBack.load(); }));
        EXPECT_EQ(owner->readsServed, 1);
        if (!inTurn) {
            owner->gate.complete();
            drainEvents();
        }
        worker.join();
    }
}
