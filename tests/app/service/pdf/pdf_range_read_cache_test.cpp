/*
 * Runs a block cache for ranged PDF reads against an in-memory file, and checks both the bytes it
 * returns and the exact requests it makes. Fake remote reads log a "position+length" string first
 * and then wait on a gate if the test has set one, so a test can let the event loop settle,
 * compare what was asked before any answer, and open the gate afterwards. The fixture wires those
 * coroutines, and optionally a fake disk, into the cache through shared state that the test also
 * holds. Later tests swap in a link whose answers are fed piece by piece. Since the log is
 * cumulative, tests clear it or note its size before the step they measure.
 */
#include "app/service/pdf/pdf_range_read_cache.h"
#include "platform/shared_future.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace {

// The i * 7 part alone repeats every 256 bytes, which would make all 64 KiB blocks identical.
// Adding i / 65536 shifts each block by its number: byte 0 of block 0 is 0 and byte 0 of block 1
// is 1. Bytes served from the wrong block therefore fail the comparison, unless the two blocks are
// a multiple of 256 apart.
QByteArray patternBytes(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 7 + i / 65536) & 0xff);
    }
    return bytes;
}

// A remote file that records every request as "position+length".
struct Remote {
    QByteArray file;
    QStringList requests;
    // Looked at after the gate opens, so the value at that moment decides the answer, not the
    // value when the request was made. A single read then gives no bytes, and a read of several
    // ranges gives one part too few.
    bool answerNothing = false;
    // While this holds a value, new requests log themselves and wait. Tests complete it first and
    // then reset it: completing releases the requests already waiting, and resetting lets later
    // ones pass without a gate.
    std::optional<Completer<void>> hold;
};

// The shared pointer is taken by value so that the coroutine frame keeps the remote alive while it
// is suspended.
QCoro::Task<QByteArray> remoteRead(std::shared_ptr<Remote> remote, qint64 position, qint64 length)
{
    remote->requests << QStringLiteral("%1+%2").arg(position).arg(length);
    if (remote->hold) {
        // The future is copied into the frame before suspending, because the test resets
        // remote->hold right after completing it and the coroutine must not depend on that member
        // when it resumes.
        SharedFuture<void> gate = remote->hold->future();
        co_await gate;
    }
    if (remote->answerNothing) {
        co_return QByteArray();
    }
    // mid() clips at the end of the file, so a request running past it gives a short answer
    // instead of an error.
    QByteArray part = remote->file.mid(position, length);
    co_return part;
}

// A read of several spans in one request, recorded as "position+length,position+length".
QCoro::Task<std::vector<QByteArray>> remoteReadRanges(std::shared_ptr<Remote> remote, std::vector<PdfByteSpan> spans)
{
    QStringList asked;
    for (const PdfByteSpan& span : spans) {
        asked << QStringLiteral("%1+%2").arg(span.position).arg(span.length);
    }
    // One log entry per call, however many spans it carries: blocks 10 and 50 asked together
    // become the single entry "655360+65536,3276800+65536". Counting entries therefore counts
    // requests, not ranges.
    remote->requests << asked.join(QLatin1Char(','));
    if (remote->hold) {
        SharedFuture<void> gate = remote->hold->future();
        co_await gate;
    }
    std::vector<QByteArray> parts;
    for (const PdfByteSpan& span : spans) {
        parts.push_back(remote->file.mid(span.position, span.length));
    }
    // Drops just the last part, so the caller sees fewer parts than spans while the earlier ones
    // are intact. The call needs at least one span here, as pop_back() on an empty vector is
    // undefined.
    if (remote->answerNothing) {
        parts.pop_back();
    }
    co_return parts;
}

// Blocks are keyed by block number, not by byte position. Each store call adds one entry to writes
// with the block numbers it carried, in ascending order because they are QMap keys, so batches can
// be told apart from single writes.
struct Disk {
    QMap<qint64, QByteArray> blocks;
    QList<QList<qint64>> writes;
};

// Gives back whatever is stored, whatever its length, so that judging a block of the wrong size is
// left to the cache. A block that is not there is nullopt, which differs from a stored but empty
// one.
QCoro::Task<std::optional<QByteArray>> diskLoad(std::shared_ptr<Disk> disk, qint64 block)
{
    if (!disk->blocks.contains(block)) {
        co_return std::nullopt;
    }
    std::optional<QByteArray> bytes = disk->blocks.value(block);
    co_return bytes;
}

QCoro::Task<> diskStore(std::shared_ptr<Disk> disk, QMap<qint64, QByteArray> blocks)
{
    disk->writes << blocks.keys();
    for (auto it = blocks.cbegin(); it != blocks.cend(); ++it) {
        disk->blocks.insert(it.key(), it.value());
    }
    co_return;
}

// The callbacks capture copies of the shared pointers instead of the fixture, so they hold the
// remote and disk alive on their own for as long as the cache keeps them.
struct CacheFixture {
    std::shared_ptr<Remote> remote = std::make_shared<Remote>();
    std::shared_ptr<Disk> disk = std::make_shared<Disk>();
    std::unique_ptr<PdfRangeReadCache> cache;

    explicit CacheFixture(qint64 fileSize, bool persist = false)
    {
        remote->file = patternBytes(fileSize);
        auto r = remote;
        auto d = disk;
        // Both stay default-constructed unless persist is set, and the cache then has no way to
        // reach the disk.
        PdfRangeReadCache::BlockLoader load;
        PdfRangeReadCache::BlockWriter store;
        if (persist) {
            load = [d](qint64 block) { return diskLoad(d, block); };
            store = [d](QMap<qint64, QByteArray> blocks) { return diskStore(d, std::move(blocks)); };
        }
        cache = std::make_unique<PdfRangeReadCache>([r](qint64 p, qint64 l) { return remoteRead(r, p, l); }, fileSize, load, store);
    }
};

// The block size in bytes, so block n starts at n * kib64. The literal positions in the expected
// requests are such products: 655360 is block 10 and 3276800 is block 50.
constexpr qint64 kib64 = 65536;

// How a prefetch case's cache and remote are set up before the prefetch.
struct PrefetchSetUp {
    qint64 fileSize = 0;
    bool persist = false;
    // These reach the cache only when persist is true as well, since otherwise it gets no loader.
    QList<qint64> stored;                    // blocks the owner kept from an earlier opening
    QList<std::pair<qint64, qint64>> warmUp; // reads before the prefetch
    bool severalRangesARequest = false;
    bool oneAtATime = false;
};

// The requests a prefetch of `spans` makes before any answer comes, then the requests the
// engine's reads of those spans add once it has ended.
void expectPrefetch(const PrefetchSetUp& setUp, const std::vector<PdfByteSpan>& spans, const QStringList& requestsBeforeAnyAnswer,
                    qsizetype requestsOfTheReadsAfter)
{
    CacheFixture s(setUp.fileSize, setUp.persist);
    for (const qint64 block : setUp.stored) {
        // Stored with the right bytes and length, so the cache can take the block from the disk in
        // place of a request.
        s.disk->blocks.insert(block, s.remote->file.mid(block * kib64, kib64));
    }
    if (setUp.severalRangesARequest) {
        auto remote = s.remote;
        s.cache->setRangesRead([remote](std::vector<PdfByteSpan> asked) { return remoteReadRanges(remote, std::move(asked)); });
    }
    s.cache->setReadsOneAtATime(setUp.oneAtATime);
    for (const auto& [position, length] : setUp.warmUp) {
        runTask(s.cache->read(position, length));
    }
    // The log is cleared and the gate set only after the warm-up. With the gate already there, a
    // warm-up read that needs the remote would wait for a completion that comes later in this
    // function.
    s.remote->requests.clear();
    s.remote->hold = Completer<void>();
    const SharedFuture<void> prefetch = share(s.cache->prefetch(spans));
    drainEvents();
    // Everything the prefetch asks for on its own is logged by now, and no answer has come that
    // could lead to further requests.
    EXPECT_EQ(s.remote->requests, requestsBeforeAnyAnswer);
    s.remote->hold->complete();
    s.remote->hold.reset();
    // A failed ASSERT returns from this helper only, so the calling test goes on with its next
    // case.
    ASSERT_TRUE(processEventsUntil([&] { return prefetch.isDone(); }));
    // The engine's reads of the spans then find them in memory.
    const qsizetype asked = s.remote->requests.size();
    for (const PdfByteSpan& span : spans) {
        // Spans that start outside the file or have no length are skipped, as the prefetch is
        // expected to leave them out. Spans that merely run past the end are still read, and both
        // sides of the comparison are then cut at the end of the file.
        if (span.position >= 0 && span.position < setUp.fileSize && span.length > 0) {
            EXPECT_EQ(runTask(s.cache->read(span.position, span.length)), s.remote->file.mid(span.position, span.length));
        }
    }
    EXPECT_EQ(s.remote->requests.size(), asked + requestsOfTheReadsAfter) << "a span prefetched was read again";
}

} // namespace

TEST(PdfRangeReadCache, FetchesRunsOfMissingBlocks)
{
    struct Case {
        const char* name;
        qint64 fileSize;
        QList<std::pair<qint64, qint64>> warmUp; // reads before the one measured
        qint64 position;
        qint64 length;
        QStringList requests;
    };
    // A read of 10 bytes at 65530 ends at 65540 and so touches blocks 0 and 1, which gives 2 *
    // 65536 = 131072 bytes in one request. With block 3 in memory, a read of blocks 0 to 7 splits
    // into blocks 0 to 2 (0+196608) and blocks 4 to 7 (262144+262144).
    const Case cases[] = {
        {"a read across a block edge takes both blocks in one request", 10 * kib64, {}, 65530, 10, {"0+131072"}},
        {"2 MiB from the start takes two requests of 1 MiB", 40 * kib64, {}, 0, 2 * 1024 * 1024, {"0+1048576", "1048576+1048576"}},
        {"a block in memory splits the run", 20 * kib64, {{3 * kib64, 1}}, 0, 8 * kib64, {"0+196608", "262144+262144"}},
        {"the last block is short", 100000, {}, 70000, 30000, {"65536+34464"}},
        {"a block read once is served from memory", 4 * kib64, {{0, 10}}, 5, 100, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CacheFixture s(c.fileSize);
        for (const auto& [position, length] : c.warmUp) {
            runTask(s.cache->read(position, length));
        }
        s.remote->requests.clear();
        const QByteArray bytes = runTask(s.cache->read(c.position, c.length));
        EXPECT_EQ(bytes, s.remote->file.mid(c.position, c.length));
        EXPECT_EQ(s.remote->requests, c.requests);
    }
    // Block 1 of a 100000-byte file holds what is left after the first 65536 bytes: 34464.
    EXPECT_EQ(PdfRangeReadCache::expectedBlockLength(100000, 1), 34464);
}

TEST(PdfRangeReadCache, AnswersShortAtTheEndAndTheEngineReadKeepsTheError)
{
    CacheFixture s(100000);
    // A read that starts exactly at the end of the file succeeds with no bytes.
    EXPECT_TRUE(runTask(s.cache->read(100000, 10)).isEmpty());
    // Ten bytes are left after 99990, and the plain read returns those without failing.
    EXPECT_EQ(runTask(s.cache->read(99990, 100)).size(), 10);
    // The same range through the engine's read needs all 100 bytes, so the 10 available ones are
    // withheld and the shortfall is recorded as the first error.
    EXPECT_TRUE(runTask(s.cache->readForPdfium(99990, 100)).isEmpty());
    ASSERT_TRUE(s.cache->firstError().has_value());
    EXPECT_EQ(s.cache->firstError()->message, QStringLiteral("Incomplete PDF read at 99990: 10 of 100"));
    // Every later engine read fails at once, without asking the remote.
    s.remote->requests.clear();
    EXPECT_TRUE(runTask(s.cache->readForPdfium(0, 10)).isEmpty());
    EXPECT_TRUE(s.remote->requests.isEmpty());
}

TEST(PdfRangeReadCache, AnEmptyRemoteAnswerStopsAllEngineReads)
{
    CacheFixture s(4 * kib64);
    s.remote->answerNothing = true;
    EXPECT_TRUE(runTask(s.cache->readForPdfium(0, 100)).isEmpty());
    ASSERT_TRUE(s.cache->firstError().has_value());
    // The expected length is that of the whole block, 65536, although just 100 bytes were wanted,
    // because the remote is asked for blocks.
    EXPECT_EQ(s.cache->firstError()->message, QStringLiteral("Incomplete PDF range at 0: expected 65536 bytes, received 0"));
    // The remote could answer again from here on, so the empty result and the empty log below come
    // from the recorded error and not from a second bad answer.
    s.remote->answerNothing = false;
    s.remote->requests.clear();
    EXPECT_TRUE(runTask(s.cache->readForPdfium(0, 100)).isEmpty());
    EXPECT_TRUE(s.remote->requests.isEmpty());
    // The plain read fetches again: a failed fetch left nothing behind.
    EXPECT_EQ(runTask(s.cache->read(0, 100)).size(), 100);
}

TEST(PdfRangeReadCache, PersistsFreshBlocksAndRefetchesBadOnes)
{
    CacheFixture s(3 * kib64, true);
    // Block 0 is stored correctly, block 1 has the wrong length and block 2 is absent. The last
    // two join into one request, 65536+131072, and block 0 is neither asked for nor written back.
    s.disk->blocks.insert(0, s.remote->file.left(kib64));
    s.disk->blocks.insert(1, QByteArray(10, 'x')); // stored with a wrong length
    EXPECT_EQ(runTask(s.cache->read(0, 3 * kib64)), s.remote->file);
    EXPECT_EQ(s.remote->requests, QStringList({QStringLiteral("65536+131072")}));
    EXPECT_EQ(s.disk->writes, (QList<QList<qint64>>{{1, 2}})) << "one batch per fetch";
    // The bad entry has been replaced by the fetched block, so the next load finds it whole.
    EXPECT_EQ(s.disk->blocks.value(1), s.remote->file.mid(kib64, kib64));
}

TEST(PdfRangeReadCache, ClosingDuringAFetchFailsItAndKeepsNothing)
{
    // Persistence is on so that the empty write log at the end shows that the late answer was
    // dropped; without a writer it would be empty in any case.
    CacheFixture s(2 * kib64, true);
    s.remote->hold.emplace();
    auto reading = share(s.cache->read(0, 100));
    // Closing has to happen while the request is under way, so wait until it has been logged.
    ASSERT_TRUE(processEventsUntil([&] { return !s.remote->requests.isEmpty(); }));
    s.cache->dispose();
    // The remote is still held at this point, so the failure has to come from dispose() and not
    // from the answer.
    EXPECT_EQ(failureOf(awaitShared(reading)), QStringLiteral("Bad state: PDF range reader is closed"));
    // Lets the answer arrive at a cache that is already closed. It must reach neither the disk nor
    // memory.
    s.remote->hold->complete();
    drainEvents();
    EXPECT_TRUE(s.disk->writes.isEmpty());
    EXPECT_EQ(s.cache->blocksInMemory(), 0);
    EXPECT_TRUE(runTask(s.cache->readForPdfium(0, 10)).isEmpty());
    EXPECT_FALSE(s.cache->firstError().has_value()) << "a closed reader records nothing";
    s.cache->dispose(); // harmless twice
}

TEST(PdfRangeReadCache, OverlappingReadsShareAFetchAndMemoryKeepsTheNewest)
{
    CacheFixture s(300 * kib64);
    s.remote->hold.emplace();
    auto first = share(s.cache->read(0, 10));
    // Both ranges lie in block 0, and the first fetch is still held when the second read starts,
    // so the second has to join it.
    auto second = share(s.cache->read(20, 10));
    ASSERT_TRUE(processEventsUntil([&] { return !s.remote->requests.isEmpty(); }));
    s.remote->hold->complete();
    s.remote->hold.reset();
    EXPECT_EQ(runAwait(first), s.remote->file.mid(0, 10));
    EXPECT_EQ(runAwait(second), s.remote->file.mid(20, 10));
    EXPECT_EQ(s.remote->requests.size(), 1);

    // Together with block 0 this touches 300 blocks, more than the memory keeps, so the earliest
    // ones have to go.
    for (qint64 block = 1; block < 300; ++block) {
        runTask(s.cache->read(block * kib64, 1));
    }
    EXPECT_EQ(s.cache->blocksInMemory(), PdfRangeReadCache::maxMemoryBlocks);
    s.remote->requests.clear();
    // The newest block is checked before block 0, because fetching block 0 again changes what is
    // in memory.
    runTask(s.cache->read(299 * kib64, 1));
    EXPECT_TRUE(s.remote->requests.isEmpty()) << "the newest stays";
    runTask(s.cache->read(0, 1));
    EXPECT_EQ(s.remote->requests.size(), 1) << "the oldest left first";
}

TEST(PdfRangeReadCache, NormalizesServerAnswers)
{
    const QByteArray file = patternBytes(1000);
    struct Case {
        QByteArray response;
        qint64 expected;
        qint64 start;
        // No value means that normalizing must throw.
        std::optional<QByteArray> answer;
    };
    // An answer of exactly the expected length is taken as it is. A whole file is cut to the
    // range: 50 bytes from 100. From 980 the same cut would end at 1030, past the 1000-byte file,
    // so it is refused, and so are 49 bytes, which are neither the range nor the file. An expected
    // length of 0 accepts an empty answer.
    const Case cases[] = {
        {file.mid(100, 50), 50, 100, file.mid(100, 50)},
        {file, 50, 100, file.mid(100, 50)}, // a server that ignored the range
        {file, 50, 980, std::nullopt},
        {file.mid(100, 49), 50, 100, std::nullopt},
        {QByteArray(), 0, 0, QByteArray()},
    };
    for (const Case& c : cases) {
        try {
            const QByteArray normalized = normalizePdfRange(c.response, file.size(), c.expected, c.start);
            ASSERT_TRUE(c.answer.has_value()) << c.start;
            EXPECT_EQ(normalized, *c.answer);
        } catch (const StateError& error) {
            EXPECT_FALSE(c.answer.has_value()) << error.message().toStdString();
            EXPECT_TRUE(error.message().startsWith(QStringLiteral("Invalid PDF range response at ")));
        }
    }
}

// A page's image read in one go asks for all its runs at once, not run after run, and
// never for more than half the blocks the memory keeps.
TEST(PdfRangeReadCache, ALongReadAsksForItsRunsAtOnceWithinTheMemoryBudget)
{
    struct Case {
        const char* name;
        qint64 length;
        int requestsBeforeAnyAnswer;
    };
    // A plain read goes in runs of 1 MiB, or 16 blocks. 4 MiB makes four of them. 12 MiB would
    // make twelve, but only eight (128 blocks, half of what the memory keeps) go out before an
    // answer.
    const Case cases[] = {
        {"4 MiB: four runs together", 4 * 1024 * 1024, 4},
        {"12 MiB: eight runs (8 MiB) together, the rest as they are reached", 12 * 1024 * 1024, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CacheFixture s(16 * 1024 * 1024);
        s.remote->hold = Completer<void>();
        const SharedFuture<QByteArray> read = share(s.cache->read(0, c.length));
        drainEvents();
        EXPECT_EQ(s.remote->requests.size(), c.requestsBeforeAnyAnswer);
        s.remote->hold->complete();
        s.remote->hold.reset();
        ASSERT_TRUE(processEventsUntil([&] { return read.isDone(); }));
        // The full length must come back even where the budget held some runs back at first.
        EXPECT_EQ(runTask(awaitShared(read)), s.remote->file.left(c.length));
    }
}

TEST(PdfRangeReadCache, APrefetchAsksForTheMissingBlocksOfItsSpansTogetherWithinTheBudget)
{
    // The extra 1000 bytes form a short last block, number 400, which starts at 400 * 65536 =
    // 26214400.
    const qint64 fileSize = 400 * kib64 + 1000;
    std::vector<PdfByteSpan> everyOtherBlock;
    // Steps of two leave a gap after each block, so none of the 200 spans can share a run with
    // another.
    for (qint64 block = 0; block < 400; block += 2) {
        everyOtherBlock.push_back({block * kib64 + 7, 50});
    }
    QStringList firstBudget;
    // Block numbers go up in twos to maxMemoryBlocks, which makes maxMemoryBlocks / 2 requests:
    // the whole prefetch budget, one block each.
    for (qint64 block = 0; block < 2 * PdfRangeReadCache::maxMemoryBlocks / 2; block += 2) {
        firstBudget << QStringLiteral("%1+%2").arg(block * kib64).arg(kib64);
    }
    struct Case {
        const char* name;
        std::vector<PdfByteSpan> spans;
        QList<std::pair<qint64, qint64>> warmUp;
        QStringList requestsBeforeAnyAnswer;
        qsizetype requestsOfTheReadsAfter = 0;
    };
    // The span at 90 * kib64 + 65500 has 36 bytes left in its block, so its 100 bytes reach into
    // block 91 and the run is two blocks long. In the budget case 128 of the 200 blocks are
    // prefetched, and the later reads ask for the other 72. The largest qint64 as a length would
    // overflow if added to the position, so that span has to be cut to the 10 bytes the file still
    // has.
    const Case cases[] = {
        {"page objects far apart: a block each, all at once",
         {{10 * kib64 + 5, 200}, {50 * kib64, 100}, {90 * kib64 + 65500, 100}},
         {},
         {"655360+65536", "3276800+65536", "5898240+131072"}},
        {"spans in one block or neighbouring blocks share a run", {{0, 100}, {kib64 + 10, 10}, {50, 20}}, {}, {"0+131072"}},
        {"a block in memory is not asked again", {{10 * kib64, 10}, {50 * kib64, 10}}, {{50 * kib64, 1}}, {"655360+65536"}},
        {"past half the memory's blocks the rest is left", everyOtherBlock, {}, firstBudget, 200 - 128},
        {"spans outside the file or of no length are left, a long one is cut at the end",
         {{-5, 10}, {0, 0}, {fileSize, 10}, {fileSize - 10, std::numeric_limits<qint64>::max()}},
         {},
         {"26214400+1000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrefetchSetUp setUp{fileSize};
        setUp.warmUp = c.warmUp;
        expectPrefetch(setUp, c.spans, c.requestsBeforeAnyAnswer, c.requestsOfTheReadsAfter);
    }
}

TEST(PdfRangeReadCache, APrefetchOverALinkOfOneReadAtATimeGoesInFileOrderAndAFailureIsLeftToTheReads)
{
    CacheFixture s(100 * kib64);
    s.cache->setReadsOneAtATime(true);
    s.remote->hold = Completer<void>();
    // The spans are given out of order (60, 20, 40) so that the expected order 20, 40, 60 can only
    // come from sorting them by position.
    const SharedFuture<void> prefetch = share(s.cache->prefetch({{60 * kib64, 10}, {20 * kib64, 10}, {40 * kib64, 10}}));
    drainEvents();
    EXPECT_EQ(s.remote->requests, QStringList({"1310720+65536"})) << "one run, the first in the file";
    s.remote->hold->complete();
    s.remote->hold.reset();
    ASSERT_TRUE(processEventsUntil([&] { return prefetch.isDone(); }));
    EXPECT_EQ(s.remote->requests, QStringList({"1310720+65536", "2621440+65536", "3932160+65536"}));

    // A prefetch that fails keeps no error: the engine's read of the same bytes does.
    CacheFixture failing(10 * kib64);
    failing.remote->answerNothing = true;
    // runTask() returns normally here although the remote gave nothing: the prefetch swallows its
    // own failure.
    runTask(failing.cache->prefetch({{0, 10}, {5 * kib64, 10}}));
    EXPECT_FALSE(failing.cache->firstError().has_value());
    EXPECT_TRUE(runTask(failing.cache->readForPdfium(0, 10)).isEmpty());
    EXPECT_TRUE(failing.cache->firstError().has_value());
}

TEST(PdfRangeReadCache, APrefetchedLongSpanGoesInAFewLongRunsAtOnce)
{
    struct Case {
        const char* name;
        qint64 blocks;
        QStringList requestsBeforeAnyAnswer;
    };
    // Runs have 16 blocks, or a quarter of the span where that is longer. 32 blocks make two runs
    // of 16, since a quarter would be just 8, while 128 blocks make four runs of 32, or 2097152
    // bytes each.
    const Case cases[] = {
        {"two runs' worth: runs of 16 blocks", 32, {"0+1048576", "1048576+1048576"}},
        // A page's 8 MiB picture: four runs of 2 MiB, not eight of 1 MiB.
        {"the budget's worth: four runs", 128, {"0+2097152", "2097152+2097152", "4194304+2097152", "6291456+2097152"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CacheFixture s(200 * kib64);
        s.remote->hold = Completer<void>();
        const SharedFuture<void> prefetch = share(s.cache->prefetch({{0, c.blocks * kib64}}));
        drainEvents();
        EXPECT_EQ(s.remote->requests, c.requestsBeforeAnyAnswer);
        s.remote->hold->complete();
        s.remote->hold.reset();
        ASSERT_TRUE(processEventsUntil([&] { return prefetch.isDone(); }));
        EXPECT_EQ(runTask(s.cache->read(0, c.blocks * kib64)), s.remote->file.left(c.blocks * kib64));
        // The log was not cleared, so an unchanged size means that the read found the whole span
        // in memory.
        EXPECT_EQ(s.remote->requests.size(), c.requestsBeforeAnyAnswer.size());
    }
}

// A client keeps six connections to an HTTP server, and a request past them waits for one
// to come free: a page's picture asked beside the other pages' objects takes the rest.
TEST(PdfRangeReadCache, ALongSpanPrefetchedBesideOtherReadsOverHttpTakesTheConnectionsLeft)
{
    struct Case {
        const char* name;
        bool severalRangesARequest;
        int readsUnderWay;
        int runsOfTheLongSpan;
    };
    // With several ranges to a request, the long span gets the connections left of six, at most
    // four and at least one: 6 - 0 is capped to 4, 6 - 4 gives 2, 6 - 5 gives 1, and 6 - 7 is
    // raised to 1. The last case has no such reader set and keeps four runs with five reads under
    // way.
    const Case cases[] = {
        {"nothing under way: four runs", true, 0, 4},
        {"the other pages' objects in four requests: two runs", true, 4, 2},
        {"five under way: one run", true, 5, 1},
        {"more under way than connections: still one run", true, 7, 1},
        {"a link of single ranges side by side keeps its four runs", false, 5, 4},
    };
    const qint64 longFrom = 300 * kib64;
    const qint64 longBlocks = 128;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CacheFixture s(500 * kib64);
        auto remote = s.remote;
        if (c.severalRangesARequest) {
            s.cache->setRangesRead([remote](std::vector<PdfByteSpan> spans) { return remoteReadRanges(remote, std::move(spans)); });
        }
        s.remote->hold = Completer<void>();
        std::vector<SharedFuture<void>> prefetches;
        // Blocks 4i and 4i + 2 never touch, so they stay separate ranges. The highest is block 26,
        // far from the long span at block 300, so nothing here shortens that span's runs.
        for (int i = 0; i < c.readsUnderWay; ++i) {
            // Two page objects far apart: one request of two ranges, or one of a single range.
            const std::vector<PdfByteSpan> objects = c.severalRangesARequest
                                                         ? std::vector<PdfByteSpan>{{qint64(4 * i) * kib64, 10}, {qint64(4 * i + 2) * kib64, 10}}
                                                         : std::vector<PdfByteSpan>{{qint64(4 * i) * kib64, 10}};
            prefetches.push_back(share(s.cache->prefetch(objects)));
        }
        drainEvents();
        // The cases count requests under way, so each small prefetch must have made exactly one
        // before the long one starts.
        ASSERT_EQ(s.remote->requests.size(), c.readsUnderWay);
        prefetches.push_back(share(s.cache->prefetch({{longFrom, longBlocks * kib64}})));
        drainEvents();
        const QStringList longRuns = s.remote->requests.mid(c.readsUnderWay);
        ASSERT_EQ(longRuns.size(), c.runsOfTheLongSpan) << longRuns.join(QLatin1Char(' ')).toStdString();
        // 128 divides evenly by 4, 2 and 1, so all runs have the same length: 32, 64 or 128
        // blocks.
        const qint64 runBytes = longBlocks / c.runsOfTheLongSpan * kib64;
        for (int run = 0; run < c.runsOfTheLongSpan; ++run) {
            EXPECT_EQ(longRuns[run], QStringLiteral("%1+%2").arg(longFrom + run * runBytes).arg(runBytes));
        }
        s.remote->hold->complete();
        s.remote->hold.reset();
        ASSERT_TRUE(processEventsUntil([&] {
            return std::all_of(prefetches.begin(), prefetches.end(), [](const SharedFuture<void>& p) { return p.isDone(); });
        }));
        const qsizetype asked = s.remote->requests.size();
        EXPECT_EQ(runTask(s.cache->read(longFrom, longBlocks * kib64)), s.remote->file.mid(longFrom, longBlocks * kib64));
        EXPECT_EQ(s.remote->requests.size(), asked) << "the long span was read again";
    }
}

TEST(PdfRangeReadCache, APrefetchAsksForItsShortRunsInOneReadOfSeveralRanges)
{
    struct Case {
        const char* name;
        std::vector<PdfByteSpan> spans;
        QList<qint64> stored; // blocks the owner kept from an earlier opening
        bool oneAtATime = false;
        QStringList requestsBeforeAnyAnswer;
    };
    // Short runs share one request, which goes out ahead of the long runs. In the second case
    // blocks 2 and 60 go together, and blocks 10 to 41 follow as two runs of 16. In the third the
    // 20-block span splits into 16 and 4, and its short tail is not grouped with block 5. On a
    // link of one read at a time just the first run in the file, block 20, is asked before an
    // answer.
    const Case cases[] = {
        {"page objects far apart: one request for all",
         {{10 * kib64 + 5, 200}, {50 * kib64, 100}, {90 * kib64 + 65500, 100}},
         {},
         false,
         {"655360+65536,3276800+65536,5898240+131072"}},
        {"a picture's long run goes as before, beside the short ones",
         {{2 * kib64, 10}, {10 * kib64, 32 * kib64}, {60 * kib64, 10}},
         {},
         false,
         {"131072+65536,3932160+65536", "655360+1048576", "1703936+1048576"}},
        {"a short run alone is one range", {{5 * kib64, 10}, {20 * kib64, 20 * kib64}}, {}, false,
         {"327680+65536", "1310720+1048576", "2359296+262144"}},
        {"a block the owner kept is not asked", {{10 * kib64, 10}, {30 * kib64, 10}, {50 * kib64, 10}}, {30}, false,
         {"655360+65536,3276800+65536"}},
        {"a link of one read at a time reads run after run", {{60 * kib64, 10}, {20 * kib64, 10}}, {}, true,
         {"1310720+65536"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrefetchSetUp setUp{100 * kib64};
        setUp.persist = true;
        setUp.stored = c.stored;
        setUp.severalRangesARequest = true;
        setUp.oneAtATime = c.oneAtATime;
        expectPrefetch(setUp, c.spans, c.requestsBeforeAnyAnswer, 0);
    }

    // An answer of fewer ranges than asked keeps nothing and no error: the engine's reads
    // fetch the blocks again, a range each.
    CacheFixture s(100 * kib64);
    auto remote = s.remote;
    s.cache->setRangesRead([remote](std::vector<PdfByteSpan> spans) { return remoteReadRanges(remote, std::move(spans)); });
    s.remote->answerNothing = true;
    runTask(s.cache->prefetch({{10 * kib64, 10}, {50 * kib64, 10}}));
    s.remote->answerNothing = false;
    // Block 10 did arrive, but a mismatch in the number of parts discards the whole answer.
    EXPECT_EQ(s.cache->blocksInMemory(), 0);
    EXPECT_EQ(runTask(s.cache->readForPdfium(50 * kib64, 10)), s.remote->file.mid(50 * kib64, 10));
    EXPECT_FALSE(s.cache->firstError().has_value());
    // The second entry is block 50 alone: the engine's read goes through the single-range reader.
    EXPECT_EQ(s.remote->requests, QStringList({"655360+65536,3276800+65536", "3276800+65536"}));
}

namespace {

// A link that streams: each read waits for the test to hand on its bytes, as a server's
// answer arrives piece by piece.
struct StreamedLink {
    // One request under way. It is shared between the link's list, through which the test feeds
    // it, and the coroutine that waits for its end.
    struct Answer {
        qint64 position = 0;
        qint64 length = 0;
        PdfRangeReadCache::ArrivedPiece onPiece;
        Completer<QByteArray> done;
    };
    QByteArray file;
    QStringList requests;
    std::vector<std::shared_ptr<Answer>> answers;

    // Hands on `count` bytes of answer `i` from `at` in its range; the last ones end it.
    void feed(std::size_t i, qint64 at, qint64 count)
    {
        Answer& answer = *answers.at(i);
        // The offset is relative to the start of the requested range, not to the file. The piece
        // is handed on before the answer is completed, so the last bytes also arrive as a piece
        // first.
        answer.onPiece(at, file.mid(answer.position + at, count));
        if (at + count == answer.length) {
            // Completes with the full range taken from the file, whichever pieces were fed before.
            answer.done.complete(file.mid(answer.position, answer.length));
        }
    }
};

QCoro::Task<QByteArray> streamedRead(std::shared_ptr<StreamedLink> link, qint64 position, qint64 length,
                                     PdfRangeReadCache::ArrivedPiece onPiece)
{
    link->requests << QStringLiteral("%1+%2 streamed").arg(position).arg(length);
    auto answer = std::make_shared<StreamedLink::Answer>();
    answer->position = position;
    answer->length = length;
    answer->onPiece = std::move(onPiece);
    // The request is logged and the answer added with no suspension between them, so answers[i]
    // belongs to requests[i].
    link->answers.push_back(answer);
    const SharedFuture<QByteArray> done = answer->done.future();
    QByteArray bytes = co_await done;
    co_return bytes;
}

// The base constructor has already filled remote->file, so both links serve the same bytes. They
// keep separate logs, which lets a test see which way a read went.
struct StreamedFixture : CacheFixture {
    std::shared_ptr<StreamedLink> link = std::make_shared<StreamedLink>();

    explicit StreamedFixture(qint64 fileSize) : CacheFixture(fileSize)
    {
        link->file = remote->file;
        auto l = link;
        cache->setStreamedRead([l](qint64 p, qint64 n, PdfRangeReadCache::ArrivedPiece onPiece) {
            return streamedRead(l, p, n, std::move(onPiece));
        });
    }
};

} // namespace

// Over a link that streams, a long read is one request, and each of its blocks is handed to
// the reads waiting for it as soon as its bytes are in, not with the answer's last byte.
TEST(PdfRangeReadCache, AStreamedRunHandsEachBlockOnAsItsBytesArrive)
{
    StreamedFixture s(40 * kib64);
    const SharedFuture<QByteArray> whole = share(s.cache->read(0, 20 * kib64));
    const SharedFuture<QByteArray> first = share(s.cache->read(100, 50));
    const SharedFuture<QByteArray> second = share(s.cache->read(kib64 + 100, 50));
    drainEvents();
    // All 20 blocks go in one streamed request instead of runs of 16, and the two short reads wait
    // on it without asking for anything themselves.
    ASSERT_EQ(s.link->requests, QStringList{QStringLiteral("0+1310720 streamed")});

    // 98304 bytes cover block 0 and half of block 1, so the first read can finish and the second
    // cannot.
    s.link->feed(0, 0, kib64 + kib64 / 2);
    drainEvents();
    ASSERT_TRUE(first.isDone()) << "the first block waits for the whole answer";
    EXPECT_EQ(runTask(awaitShared(first)), s.remote->file.mid(100, 50));
    EXPECT_FALSE(second.isDone()) << "a block handed on before its bytes were all in";

    // The link tries again from the start: the bytes already in are not taken twice.
    s.link->feed(0, 0, 2 * kib64);
    drainEvents();
    ASSERT_TRUE(second.isDone());
    EXPECT_EQ(runTask(awaitShared(second)), s.remote->file.mid(kib64 + 100, 50));

    // A block far behind what has come is read on its own meanwhile.
    const QByteArray far = runTask(s.cache->read(18 * kib64 + 5, 10));
    EXPECT_EQ(far, s.remote->file.mid(18 * kib64 + 5, 10));
    // Block 18 is part of the streamed run, but just two blocks have come. The read asks the plain
    // remote for that one block instead of waiting.
    EXPECT_EQ(s.remote->requests, QStringList{QStringLiteral("%1+%2").arg(18 * kib64).arg(kib64)});

    // Ends exactly at the 20-block length, which is what completes the answer. Block 18 arrives
    // here a second time, and the whole read must still be right.
    s.link->feed(0, 2 * kib64, 18 * kib64);
    ASSERT_TRUE(processEventsUntil([&] { return whole.isDone(); }));
    EXPECT_EQ(runTask(awaitShared(whole)), s.remote->file.left(20 * kib64));
    EXPECT_EQ(s.link->requests.size(), 1);
}

// A streamed answer that fails part-way fails the reads waiting for its later blocks (none
// waits for good), and keeps the blocks that came.
TEST(PdfRangeReadCache, AStreamedRunThatFailsPartWayFailsTheReadsStillWaiting)
{
    StreamedFixture s(40 * kib64);
    const SharedFuture<QByteArray> whole = share(s.cache->read(0, 20 * kib64));
    // Block 3 is close behind the bytes that come, so this read waits on the stream instead of
    // fetching for itself. That is why it ends with the stream's error.
    const SharedFuture<QByteArray> late = share(s.cache->read(3 * kib64, 10));
    drainEvents();
    s.link->feed(0, 0, 2 * kib64);
    // Ends the answer with an error after two of its 20 blocks.
    s.link->answers.at(0)->done.completeError(std::make_exception_ptr(StateError(QStringLiteral("Connection refused"))));
    ASSERT_TRUE(processEventsUntil([&] { return whole.isDone() && late.isDone(); }));
    EXPECT_EQ(failureOf(awaitShared(late)), QStringLiteral("Bad state: Connection refused"));
    EXPECT_EQ(failureOf(awaitShared(whole)), QStringLiteral("Bad state: Connection refused"));
}

// Over a link that streams, a prefetch's short span beside a long one (a page's contents
// right after its picture) is asked for on its own, not at the end of the long one's run.
TEST(PdfRangeReadCache, AStreamedPrefetchAsksForAShortSpanBesideALongOneApart)
{
    StreamedFixture s(60 * kib64);
    auto remote = s.remote;
    s.cache->setRangesRead([remote](std::vector<PdfByteSpan> asked) { return remoteReadRanges(remote, std::move(asked)); });
    // Starts 10 bytes into block 1 and is 39 blocks long, so its last 10 bytes fall in block 40,
    // the block that also holds the contents. Block 40 is asked for once, with the short span, and
    // the long run covers blocks 1 to 39.
    const PdfByteSpan picture{kib64 + 10, 39 * kib64};
    const PdfByteSpan contents{40 * kib64 + 20, 200};
    const SharedFuture<void> prefetch = share(s.cache->prefetch({picture, contents}));
    drainEvents();
    EXPECT_TRUE(s.remote->requests.isEmpty());
    // The short span comes first, so answer 0 is the contents and answer 1 the picture; the feeds
    // below rely on that order.
    EXPECT_EQ(s.link->requests, (QStringList{QStringLiteral("%1+%2 streamed").arg(40 * kib64).arg(kib64),
                                             QStringLiteral("%1+%2 streamed").arg(kib64).arg(39 * kib64)}));
    // The contents are there before the picture's first byte.
    s.link->feed(0, 0, kib64);
    EXPECT_EQ(runTask(s.cache->read(contents.position, contents.length)), s.remote->file.mid(contents.position, contents.length));
    s.link->feed(1, 0, 39 * kib64);
    ASSERT_TRUE(processEventsUntil([&] { return prefetch.isDone(); }));
    // Needs both answers, as the picture's last 10 bytes came with the contents' block.
    EXPECT_EQ(runTask(s.cache->read(picture.position, picture.length)), s.remote->file.mid(picture.position, picture.length));
    EXPECT_EQ(s.link->requests.size(), 2);
    EXPECT_TRUE(s.remote->requests.isEmpty());
}
