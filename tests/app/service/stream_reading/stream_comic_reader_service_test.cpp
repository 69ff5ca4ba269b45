// The page source of remote comics: page lists by kind, the page queue and its bounds,
// failures and a file that changes on the server, the EPUB and MOBI page lists.
#include "app/generated/l10n.h"
#include "app/service/stream_reading/stream_cache_service.h"
#include "app/service/stream_reading/stream_comic_opener.h"
#include "app/service/user_error_text.h"
#include "app/service/stream_reading/stream_comic_reader_service.h"
#include "app/service/stream_reading/stream_zip_reader.h"
#include "app/service/comic_image_decoder_service.h"
#include "platform/async_timers.h"
#include "reader_core/src/document/reader_node_count.h"
#include "tests/app/service/stream_reading/stream_reading_test_support.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QtEndian>

namespace {

// Holds every range answer until the test lets it go, so what runs at once is visible;
// it counts the requests in flight at the server and which entries were asked for.
class GatedCloud : public MemoryRangeCloud {
public:
    using MemoryRangeCloud::MemoryRangeCloud;
    // While true, every read waits for releaseAll or for its own cancellation. A test must open
    // its source with this off, because runTask would otherwise wait for a read nobody lets go.
    // Turning it off does not free reads already held.
    bool holding = true;
    int inFlight = 0;
    int peakInFlight = 0;
    // In the order of arrival, opening included; a test that wants only page reads clears the list
    // after opening.
    QList<qint64> starts;
    // Copies of a completer share one state: completing the copy kept here ends the wait on the
    // local one in readFileRange.
    QList<Completer<void>> held;

    int cancelledAtServer = 0; // held reads whose token was cancelled meanwhile

    void releaseAll()
    {
        // The list is emptied before any gate opens, since a read resumed here may lead to another
        // that is appended to it. Gates of cancelled reads are still in the list but already
        // completed, hence the check in the loop.
        const QList<Completer<void>> now = std::exchange(held, {});
        for (Completer<void> gate : now) {
            if (!gate.isCompleted()) {
                gate.complete();
            }
        }
    }

    QCoro::Task<QByteArray> readFileRange(QString path, qint64 start, qint64 end, CancelToken token) override
    {
        // Counted before the first wait, so a held read is in flight for the peak; the count drops
        // again on the cancelled path too, because that happens before the check that ends it.
        ++inFlight;
        peakInFlight = std::max(peakInFlight, inFlight);
        starts.append(start);
        if (holding) {
            Completer<void> gate;
            held.append(gate);
            // A cancelled request ends at once, as a real transfer does.
            token.onCancel([gate]() mutable {
                if (!gate.isCompleted()) {
                    gate.complete();
                }
            });
            co_await gate.future();
        }
        --inFlight;
        if (token.isCancelled()) {
            ++cancelledAtServer;
        }
        // The token is not handed on to the base class, so this is the last point where a
        // cancelled read can end before its bytes are fetched.
        checkCloudTransferCancelled(token);
        QByteArray reply = co_await MemoryRangeCloud::readFileRange(std::move(path), start, end);
        co_return reply;
    }
};

// Runs init to its end before returning, so the list of pages is there when a test gets the
// source. A cloud that holds its reads must be switched to answer at once first.
std::shared_ptr<StreamComicReaderService> openedZip(std::shared_ptr<CloudInterface> cloud, qint64 size,
                                                    StreamComicReaderService::Options options = {})
{
    auto source = std::make_shared<StreamComicReaderService>(cloud, QStringLiteral("/pages.cbz"), size, options);
    runTask(source->init());
    return source;
}

// Turns a shared future into a task, which is what runTask drives. An error in the future is
// thrown again from the await and so reaches the test. The future is taken by value, so the
// coroutine keeps its own copy while it waits.
template <typename T>
QCoro::Task<T> awaitFuture(SharedFuture<T> future)
{
    T value = co_await future;
    co_return value;
}

// The pages whose local headers the server was asked for, in the order asked.
QList<int> pagesAsked(const StreamComicReaderService& source, const QList<qint64>& starts);

// The entry whose local header starts at `offset`, as the page index.
int pageAt(const StreamComicReaderService& source, qint64 offset)
{
    const QList<ZipEntry> pages = source.imageEntries();
    for (qsizetype i = 0; i < pages.size(); ++i) {
        // Only an exact match counts. A read of a page's data, or of the archive's directory,
        // starts at another offset and gives -1, so pagesAsked lists a page once although loading
        // it takes two ranges.
        if (pages[i].localHeaderOffset == offset) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

QList<int> pagesAsked(const StreamComicReaderService& source, const QList<qint64>& starts)
{
    QList<int> pages;
    for (qint64 start : starts) {
        if (const int page = pageAt(source, start); page >= 0) {
            pages.append(page);
        }
    }
    return pages;
}

} // namespace

TEST(StreamComicReaderService, ThePageListComesFromTheArchiveInNaturalOrder)
{
    const QByteArray file = readFixture(QStringLiteral("comic_import/pages.cbz"));
    auto cloud = std::make_shared<MemoryRangeCloud>(file);
    auto source = openedZip(cloud, file.size());
    QStringList names;
    for (const ZipEntry& entry : source->imageEntries()) {
        names.append(entry.name);
    }
    // Numbers inside names are compared as numbers. Plain string order would put 10.png and 11.png
    // before 2.png.
    EXPECT_EQ(names, (QStringList{"1.png", "2.png", "3.jpg", "10.png", "11.png"}));
    // All pages lie at the root, so there is one directory, whose name is empty. Indexes outside 0
    // to 4 also give the empty name, and an unknown directory gives index 0 instead of an error.
    EXPECT_EQ(source->directories(), QStringList{QString()});
    EXPECT_EQ(source->getDirectoryForIndex(-1), QString());
    EXPECT_EQ(source->getDirectoryForIndex(5), QString());
    EXPECT_EQ(source->getFirstIndexOfDirectory(QStringLiteral("missing")), 0);
    EXPECT_FALSE(source->hasEncryptedEntries());
    const std::optional<QByteArray> first = runTask(source->loadImageSync(0));
    ASSERT_TRUE(first);
    EXPECT_EQ(ComicImageDecoderService::detectImageType(*first), QStringLiteral("png"));
}

TEST(StreamComicReaderService, PageListsFromNamesAndFoldersKeepEveryName)
{
    auto cloud = std::make_shared<MemoryRangeCloud>(QByteArray("x"));
    StreamComicReaderService remote(cloud, QStringLiteral("/"), 0);
    // Names are trimmed, and one that is blank afterwards is replaced by its position, counted
    // from one and padded to five digits: the third becomes 00003.jpg. It is not dropped, since
    // the reader is called by index and later pages would shift.
    remote.initRemoteImages([](int) -> QCoro::Task<QByteArray> { co_return QByteArray("bytes"); },
                            {QStringLiteral("a.jpg"), QStringLiteral(" b.jpg "), QStringLiteral("  ")});
    QStringList names;
    for (const ZipEntry& entry : remote.imageEntries()) {
        names.append(entry.name);
    }
    EXPECT_EQ(names, (QStringList{"a.jpg", "b.jpg", "00003.jpg"}));
    EXPECT_FALSE(remote.hasEncryptedEntries());

    struct Case {
        QString folder;
        QString file;
        QString name;
        QString directory;
    };
    // The name is the path relative to the folder, with or without a slash at the folder's end. A
    // file that is not under the folder keeps only its last part and belongs to no directory.
    for (const Case& c : {Case{"/a/b", "/a/b/c/01.jpg", "c/01.jpg", "c"}, Case{"/a/b/", "/a/b/c/01.jpg", "c/01.jpg", "c"},
                          Case{"/a/b", "/elsewhere/02.jpg", "02.jpg", ""}}) {
        StreamComicReaderService folder(cloud, QStringLiteral("/"), 0);
        CloudFileInfo info;
        info.path = c.file;
        info.size = 12;
        folder.initCloudImageFolder({info}, c.folder);
        ASSERT_EQ(folder.imageEntries().size(), 1);
        EXPECT_EQ(folder.imageEntries().front().name, c.name) << c.file.toStdString();
        EXPECT_EQ(folder.getDirectoryForIndex(0), c.directory);
        // The size comes from the folder listing, so it is known without a request for the file.
        EXPECT_EQ(folder.imageEntries().front().uncompressedSize, 12);
    }
}

TEST(StreamComicReaderService, PreloadIndicesGoAheadFirstThenBehind)
{
    auto cloud = std::make_shared<MemoryRangeCloud>(QByteArray());
    StreamComicReaderService source(cloud, QStringLiteral("/"), 0);
    QStringList names;
    // Only the number of pages matters here, so the names are blank and nothing is loaded.
    for (int i = 0; i < 100; ++i) {
        names.append(QString());
    }
    source.initRemoteImages([](int) -> QCoro::Task<QByteArray> { co_return QByteArray(); }, names);
    struct Case {
        int from;
        bool forward;
        int count;
        QList<int> expected;
    };
    // From page 98 of 0 to 99 only page 99 lies ahead, so the other four come from behind, nearest
    // first: 97, 96, 95, 94. Backwards from 5, "ahead" means 4, 3, 2. A count of zero gives an
    // empty list.
    for (const Case& c : {Case{0, true, 5, {1, 2, 3, 4, 5}}, Case{98, true, 5, {99, 97, 96, 95, 94}},
                          Case{5, false, 3, {4, 3, 2}}, Case{5, true, 0, {}}}) {
        EXPECT_EQ(source.preloadIndicesAround(c.from, c.forward, c.count), c.expected) << c.from;
    }
    // A focus past the end is clamped to the last page, 99 of 100.
    source.updateFocus(500);
    EXPECT_EQ(source.focusIndex(), 99);
}

TEST(StreamComicReaderService, TheQueueStartsThePageNearestTheFocusThreeAtATime)
{
    // Each page is a local header and a data range: the header ranges the server sees name
    // the pages.
    const QByteArray file = readFixture(QStringLiteral("comic_import/pages.cbz"));
    auto cloud = std::make_shared<GatedCloud>(file);
    cloud->holding = false;
    auto source = openedZip(cloud, file.size());
    cloud->holding = true;
    // Drops the reads that opening made, so the list below starts with the first page request.
    cloud->starts.clear();
    QList<int> told;
    source->onImageLoaded = [&told](int index) { told.append(index); };

    // Three loads fill the queue; the next two wait, the later request nearer the focus.
    source->updateFocus(4);
    // Pages 0, 1 and 2 find a free place and start at once, although the focus is on 4. The
    // distance to the focus decides only among those that wait, here 3 and 4.
    for (int page : {0, 1, 2, 3, 4}) {
        source->requestImage(page);
    }
    ASSERT_TRUE(processEventsUntil([&] { return cloud->held.size() == 3; }));
    // Gives a fourth load the chance to start; only after that does a count of three show a limit
    // and not just an early look.
    drainEvents();
    EXPECT_EQ(cloud->held.size(), 3);
    EXPECT_EQ(pagesAsked(*source, cloud->starts), (QList<int>{0, 1, 2}));
    // Switched off before the release, or the reads that follow, the page data and the two waiting
    // pages, would be held in their turn.
    cloud->holding = false;
    cloud->releaseAll();
    ASSERT_TRUE(processEventsUntil([&] { return told.size() == 5; }));
    // Page 4 (the focus) before page 3, though 3 was asked first; never more than three.
    EXPECT_EQ(pagesAsked(*source, cloud->starts), (QList<int>{0, 1, 2, 4, 3}));
    EXPECT_EQ(cloud->peakInFlight, 3);
    // Cached pages are not asked again.
    const int reads = source->readsStarted();
    source->requestImage(2);
    drainEvents();
    // The count of reads started has not moved, so page 2 came from memory.
    EXPECT_EQ(source->readsStarted(), reads);
}

// A jump stops the queued reads in flight outside the new place's window: their requests
// end at the server, the pages are not marked failed and whoever waited on them hears
// "cancelled"; a direct read of a page (a thumbnail) goes on, and the window loads.
TEST(StreamComicReaderService, AJumpStopsTheQueuedReadsOutsideTheNewWindow)
{
    const QByteArray file = readFixture(QStringLiteral("comic_import/pages.cbz"));
    auto cloud = std::make_shared<GatedCloud>(file);
    cloud->holding = false;
    auto source = openedZip(cloud, file.size());
    ASSERT_EQ(source->pageCount(), 5);
    cloud->holding = true;
    QList<int> told;
    source->onImageLoaded = [&told](int index) { told.append(index); };
    source->updateFocus(0);
    // Pages 0, 1 and 2 are now in flight; 3 and 4 wait in the queue.
    for (int page : {0, 1, 2, 3, 4}) {
        source->requestImage(page);
    }
    // Joins the load of page 1 that is already running instead of making a second request: three
    // reads are held below, not four. Having a direct reader is what later spares this page.
    const SharedFuture<std::optional<QByteArray>> thumbnail = share(source->loadImageSync(1));
    // Waits for the queued load of page 2 and gives it no protection, unlike the direct read
    // above. This is the waiter that must hear "cancelled".
    const SharedFuture<QByteArray> shown = share(source->pageBytes(2));
    ASSERT_TRUE(processEventsUntil([&] { return cloud->held.size() == 3; }));

    // To the last page, with a window of one: pages 4 and 3 stay wanted.
    source->updateFocus(4);
    // A window of one around page 4 covers pages 3 and 4. Of the three reads in flight, 0 and 2
    // are stopped and 1 goes on for the thumbnail, which makes the two counted below.
    source->cancelOutside({4}, 1, true);
    EXPECT_EQ(source->readsStopped(), 2);
    cloud->holding = false;
    cloud->releaseAll();
    ASSERT_TRUE(processEventsUntil([&] { return source->hasCachedImage(3) && source->hasCachedImage(4); }));
    ASSERT_TRUE(processEventsUntil([&] { return thumbnail.isDone() && shown.isDone(); }));
    EXPECT_EQ(cloud->cancelledAtServer, 2);
    EXPECT_TRUE(runTask(awaitFuture(thumbnail)).has_value());
    EXPECT_TRUE(source->hasCachedImage(1));
    EXPECT_FALSE(source->hasCachedImage(0));
    EXPECT_FALSE(source->hasCachedImage(2));
    EXPECT_FALSE(source->hasFailed(0));
    EXPECT_FALSE(source->hasFailed(2));
    // The lambda is called on the spot to turn the thrown error into an exception_ptr, the form
    // cloudErrorKind takes. If nothing were thrown it would pass an empty pointer.
    EXPECT_EQ(cloudErrorKind([&] {
                  try {
                      runTask(awaitFuture(shown));
                  } catch (...) {
                      return std::current_exception();
                  }
                  return std::exception_ptr();
              }()),
              CloudErrorKind::cancelled);
    // A stopped page is read again when it is wanted again.
    source->requestImage(0);
    ASSERT_TRUE(processEventsUntil([&] { return source->hasCachedImage(0); }));
}

TEST(StreamComicReaderService, DirectReadsJoinALoadOfTheSamePageAndShareSixRequests)
{
    QStringList names;
    for (int i = 0; i < 40; ++i) {
        names.append(QStringLiteral("%1.png").arg(i));
    }
    // The three counters are reached by reference or pointer from the page reader, so every read
    // has to end before this test returns; the loop below sees to that.
    int running = 0;
    int peak = 0;
    int calls = 0;
    QList<Completer<void>> gates;
    auto cloud = std::make_shared<MemoryRangeCloud>(QByteArray());
    auto source = std::make_shared<StreamComicReaderService>(cloud, QStringLiteral("/"), 0);
    source->initRemoteImages(
        [&](int index) -> QCoro::Task<QByteArray> {
            // The outer lambda is no coroutine: counting and storing the gate happen at the moment
            // of the call, before anything is awaited.
            ++calls;
            peak = std::max(peak, ++running);
            Completer<void> gate;
            gates.append(gate);
            // All that the inner coroutine needs comes in as parameters, which are copied into its
            // frame. Captures would live in the lambda object, a temporary that is gone by the
            // time the gate opens.
            return [](Completer<void> g, int* live, int i) -> QCoro::Task<QByteArray> {
                co_await g.future();
                --*live;
                co_return QByteArray::number(i);
            }(gate, &running, index);
        },
        names);

    // A fast slider: twenty direct reads of one page and one of each of twenty others.
    QList<SharedFuture<std::optional<QByteArray>>> reads;
    // Twenty reads of page 7 share one call, and the twenty other pages take one each, which gives
    // the 21 calls checked at the end.
    for (int i = 0; i < 20; ++i) {
        reads.append(share(source->loadImageSync(7)));
    }
    for (int i = 20; i < 40; ++i) {
        reads.append(share(source->loadImageSync(i)));
    }
    drainEvents();
    // Exactly the limit, not less: with every gate closed the reads must fill all places, and the
    // rest have to wait.
    EXPECT_EQ(peak, StreamComicReaderService::kMaxRequests);
    // Works in rounds. Each one ends the calls that are running, and draining the events lets
    // waiting ones start and put their gates in the emptied list, until no read is left.
    while (!std::all_of(reads.begin(), reads.end(), [](const auto& f) { return f.isDone(); })) {
        const QList<Completer<void>> now = std::exchange(gates, {});
        for (Completer<void> gate : now) {
            gate.complete();
        }
        drainEvents();
    }
    EXPECT_EQ(calls, 21);
    EXPECT_LE(peak, StreamComicReaderService::kMaxRequests);
    // The bytes are the page index as text, so a reader given another page's result would show
    // here.
    EXPECT_EQ(runTask(awaitFuture(reads[0])), QByteArray("7"));
}

TEST(StreamComicReaderService, APageWaitingBehindAFullQueueTakesTheBytesOfADirectRead)
{
    QStringList names;
    for (int i = 0; i < 5; ++i) {
        names.append(QStringLiteral("%1.png").arg(i));
    }
    int calls = 0;
    // Kept by page index, so that one page can be finished while the others still wait.
    QHash<int, Completer<void>> gates;
    auto cloud = std::make_shared<MemoryRangeCloud>(QByteArray());
    auto source = std::make_shared<StreamComicReaderService>(cloud, QStringLiteral("/"), 0);
    source->initRemoteImages(
        [&](int index) -> QCoro::Task<QByteArray> {
            ++calls;
            Completer<void> gate;
            gates.insert(index, gate);
            return [](Completer<void> g, int i) -> QCoro::Task<QByteArray> {
                co_await g.future();
                co_return QByteArray::number(i);
            }(gate, index);
        },
        names);
    QList<int> told;
    source->onImageLoaded = [&told](int index) { told.append(index); };
    // Three loads fill the queue; the page on screen waits behind them.
    for (int page : {0, 1, 2}) {
        source->requestImage(page);
    }
    // With three loads running, this page stays in the queue and its reader function has not been
    // called yet.
    const SharedFuture<QByteArray> shown = share(source->pageBytes(3));
    // Another reader of the page (trimming, the edge colour) reads it itself, and first.
    const SharedFuture<std::optional<QByteArray>> direct = share(source->loadImageSync(3));
    drainEvents();
    // Four gates: the three queued loads and the direct read, which does not wait for a place in
    // the queue.
    ASSERT_EQ(gates.keys().size(), 4);
    // value returns a copy of the gate; completing the copy is enough, because it shares its state
    // with the stored one.
    Completer<void>(gates.value(3)).complete();
    ASSERT_TRUE(processEventsUntil([&] { return direct.isDone(); }));
    // Only an expectation, so that the loop below still opens the other gates when it fails. It
    // must hold now, while pages 0, 1 and 2 are blocked: the waiting page is served by the direct
    // read and not by a free place.
    EXPECT_TRUE(processEventsUntil([&] { return shown.isDone(); }));
    for (int page : {0, 1, 2}) {
        Completer<void>(gates.value(page)).complete();
    }
    ASSERT_TRUE(processEventsUntil([&] { return told.size() == 3; }));
    drainEvents();
    ASSERT_TRUE(shown.isDone());
    EXPECT_EQ(runTask(awaitFuture(shown)), QByteArray("3"));
    // The queue does not read the page again.
    EXPECT_EQ(calls, 4);
}

TEST(StreamComicReaderService, APageFailingThreeTimesIsMissingUntilAskedAgain)
{
    QStringList names{QStringLiteral("a.png"), QStringLiteral("b.png")};
    int tries = 0;
    bool serverDown = true;
    auto cloud = std::make_shared<MemoryRangeCloud>(QByteArray());
    StreamComicReaderService::Options options;
    // The host is given separately, since the error thrown below does not name it; it ends up in
    // brackets in the message.
    options.hostName = QStringLiteral("dav.example");
    auto source = std::make_shared<StreamComicReaderService>(cloud, QStringLiteral("/"), 0, options);
    source->initRemoteImages(
        [&](int) -> QCoro::Task<QByteArray> {
            // Counted before the failure is thrown, so the number includes the tries that fail.
            ++tries;
            if (serverDown) {
                throw CloudHttpError(CloudHttpError::Transport::ConnectionError, QStringLiteral("Connection refused"));
            }
            co_return QByteArray("page");
        },
        names);
    QList<int> told;
    source->onImageLoaded = [&told](int index) { told.append(index); };
    // No requestImage is needed before this: waiting for the bytes starts the load by itself.
    const SharedFuture<QByteArray> shown = share(source->pageBytes(1));
    ASSERT_TRUE(processEventsUntil([&] { return shown.isDone(); }));
    EXPECT_EQ(tries, 3);
    // A failure is reported through the same callback as a loaded page, and once, after the last
    // try and not after each one. A listener therefore has to ask hasFailed which of the two it
    // was.
    EXPECT_EQ(told, QList<int>{1});
    EXPECT_TRUE(source->hasFailed(1));
    // Written as try and catch, because the text of the error is checked and not only its type.
    try {
        runTask(awaitFuture(shown));
        ADD_FAILURE() << "a failed page gave bytes";
    } catch (const TarvoError& error) {
        // Why, in words, beside the host.
        EXPECT_EQ(error.message(), QStringLiteral("Page could not be loaded: Connection refused (dav.example)"));
    }
    // Back online: shown again, the page is asked again and arrives.
    serverDown = false;
    // Asking again clears the earlier failure and starts a new load, so a page that failed is not
    // lost for as long as the source lives.
    EXPECT_EQ(runTask(source->pageBytes(1)), QByteArray("page"));
    EXPECT_FALSE(source->hasFailed(1));
}

// Archives whose records disagree say so in the user's words: a directory that holds none
// of the billions of entries its end record counts is damaged, not a comic without
// images, and a page whose entry overlaps another says why it cannot load, not only where.
TEST(StreamComicReaderService, ADamagedArchiveSaysSoInsteadOfNoImagesOrAHost)
{
    const auto opened = [](QByteArray file) {
        StreamComicOpener::Request request;
        request.cloud = std::make_shared<MemoryRangeCloud>(file);
        request.book.remotePath = QStringLiteral("/c.cbz");
        request.book.name = QStringLiteral("c.cbz");
        request.book.type = QStringLiteral("cbz");
        request.book.fileSize = file.size();
        request.hostName = QStringLiteral("127.0.0.1");
        return StreamComicOpener::open(request);
    };
    const QByteArray zip64 = readFixture(QStringLiteral("stream_zip/zip64.zip"));
    // Finds the ZIP64 end of central directory record by its signature. The search runs backwards
    // because that record lies behind the entries, whose data could hold the same bytes by chance.
    const qsizetype record = zip64.lastIndexOf(QByteArray("PK\x06\x06", 4));
    ASSERT_GT(record, 0);
    QByteArray claimsBillions = zip64;
    // In that record the count of entries on this disk is at offset 24 and the total at offset 32.
    // Both are set to 4294967296, so they agree with each other and disagree only with the
    // directory.
    qToLittleEndian<quint64>(quint64(1) << 32, claimsBillions.data() + record + 24);
    qToLittleEndian<quint64>(quint64(1) << 32, claimsBillions.data() + record + 32);
    // ... and holds none of them, in both end records.
    qToLittleEndian<quint64>(0, claimsBillions.data() + record + 40);
    // Offset 12 of the classic end record is the size of the central directory, four bytes there
    // against eight in the ZIP64 record.
    qToLittleEndian<quint32>(0, claimsBillions.data() + claimsBillions.lastIndexOf(QByteArray("PK\x05\x06", 4)) + 12);
    // An end record without a comment is 22 bytes long. With its signature set and the rest zero
    // it is a valid archive without entries.
    QByteArray empty(22, '\0');
    // Stored little-endian, this value becomes the bytes 50 4b 05 06, the signature that starts
    // with "PK".
    qToLittleEndian<quint32>(0x06054b50u, empty.data());
    const struct {
        const char* name;
        QByteArray file;
        QString failure;
    } cases[] = {
        {"claims 2^32 entries", claimsBillions, S::texts().archiveDamaged()},
        {"an archive that truly is empty", empty, QStringLiteral("The comic has no images")},
    };
    for (const auto& c : cases) {
        try {
            runTask(opened(c.file));
            ADD_FAILURE() << c.name << " opened";
        } catch (const std::exception& error) {
            // The two archives both yield no pages, so the message is the only thing that tells
            // damage from emptiness.
            EXPECT_EQ(userErrorText(error, QStringLiteral("test")), c.failure) << c.name;
        }
    }

    // The second entry's header is made to lie inside the first entry's data.
    QByteArray overlapping = readFixture(QStringLiteral("comic_import/pages.cbz"));
    // Finds the first two headers of the central directory by their signature; starting four bytes
    // further on skips the first match.
    const qsizetype first = overlapping.indexOf(QByteArray("PK\x01\x02", 4));
    const qsizetype second = overlapping.indexOf(QByteArray("PK\x01\x02", 4), first + 4);
    const quint32 firstHeader = qFromLittleEndian<quint32>(overlapping.constData() + first + 42);
    // Offset 42 of a directory header holds the position of the local header. The fixed part of a
    // local header is 30 bytes, so the second entry now begins before the first one has ended.
    qToLittleEndian<quint32>(firstHeader + 30, overlapping.data() + second + 42);
    // The name's length is at offset 28 of the directory header and the name itself starts at
    // offset 46, right after the fixed part.
    const QString firstName = QString::fromUtf8(overlapping.mid(first + 46, qFromLittleEndian<quint16>(overlapping.constData() + first + 28)));
    // Opening still succeeds. The overlap shows up only when the page is read, so one bad entry
    // does not close the whole comic.
    std::shared_ptr<StreamComicReaderService> source = runTask(opened(overlapping));
    qsizetype page = -1;
    // Pages are in natural order, which need not be the order of the archive's directory, so the
    // page is looked up by name.
    for (qsizetype i = 0; i < source->imageEntries().size(); ++i) {
        if (source->imageEntries()[i].name == firstName) {
            page = i;
        }
    }
    ASSERT_GE(page, 0) << firstName.toStdString();
    try {
        runTask(source->pageBytes(int(page)));
        ADD_FAILURE() << "an overlapping entry gave a page";
    } catch (const TarvoError& error) {
        EXPECT_EQ(error.message(), S::texts().streamPageLoadFailedReason(QStringLiteral("127.0.0.1"), S::texts().archiveDamaged()));
    }
    source->dispose();
}

TEST(StreamComicReaderService, ABookChangedOnTheServerStopsTheSource)
{
    const QByteArray file = readFixture(QStringLiteral("comic_import/pages.cbz"));
    auto cloud = std::make_shared<MemoryRangeCloud>(file);
    auto source = openedZip(cloud, file.size());
    // The server now holds another file: every read fails its checks, and its size differs.
    cloud->file = QByteArray(file.size() + 100, 'x');
    cloud->reportedSize = cloud->file.size();
    QString stopped;
    // Reports the end of the whole source, apart from onImageLoaded, which is about single pages.
    source->onStopped = [&stopped](QString message) { stopped = message; };
    // One failing page is enough for the source to find that the file was replaced. The page does
    // not just count as failed: everything stops, with a message about the server.
    source->requestImage(0);
    ASSERT_TRUE(processEventsUntil([&] { return !stopped.isEmpty(); }));
    EXPECT_EQ(stopped, StreamComicReaderService::changedOnServerMessage());
    EXPECT_TRUE(source->isCancelled());
    EXPECT_FALSE(source->hasCachedImage(0));
}

TEST(StreamComicReaderService, DisposingStopsLoadsFreesPagesAndCallsNothingBack)
{
    const QByteArray file = readFixture(QStringLiteral("comic_import/pages.cbz"));
    auto cloud = std::make_shared<GatedCloud>(file);
    cloud->holding = false;
    auto source = openedZip(cloud, file.size());
    // Puts one page in memory, so the empty cache after dispose is a real change.
    ASSERT_TRUE(runTask(source->loadImageSync(0)));
    cloud->holding = true;
    int told = 0;
    source->onImageLoaded = [&told](int) { ++told; };
    // Wants the four pages after page 0; three are read at once and the fourth waits, so dispose
    // meets both running and queued loads.
    source->preloadAround(0, 4);
    ASSERT_TRUE(processEventsUntil([&] { return cloud->held.size() == 3; }));
    source->dispose();
    EXPECT_EQ(source->cachedPageCount(), 0);
    // Lets late replies through after the disposal and drains the events, because a callback that
    // comes too late could only come now.
    cloud->holding = false;
    cloud->releaseAll();
    drainEvents();
    EXPECT_EQ(told, 0);
    // A disposed source may still be called. Requesting a page does nothing, a direct read gives
    // no bytes, and only init throws.
    source->requestImage(1);
    EXPECT_FALSE(runTask(source->loadImageSync(1)));
    EXPECT_THROW(runTask(source->init()), StreamComicCancelledException);
    // The pages already listed stay listed.
    EXPECT_EQ(source->pageCount(), 5);
}

TEST(StreamComicReaderService, TheMemoryCacheKeepsFiftyPagesAndDropsTheOldest)
{
    QStringList names;
    for (int i = 0; i < 60; ++i) {
        names.append(QString());
    }
    auto cloud = std::make_shared<MemoryRangeCloud>(QByteArray());
    auto source = std::make_shared<StreamComicReaderService>(cloud, QStringLiteral("/"), 0);
    source->initRemoteImages([](int i) -> QCoro::Task<QByteArray> { co_return QByteArray(1000, char('a' + i % 26)); }, names);
    // Pages 0 to 49 fill the cache exactly, without anything dropped yet. At 1000 bytes each they
    // are small, so their number is what counts.
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(runTask(source->loadImageSync(i)));
    }
    // Reading a page makes it the newest. Page 1 is now the oldest and is the one dropped when
    // page 50 comes in; without this line page 0 would go.
    ASSERT_TRUE(source->getCachedImage(0)); // read: now the newest
    ASSERT_TRUE(runTask(source->loadImageSync(50)));
    EXPECT_EQ(source->cachedPageCount(), 50);
    EXPECT_TRUE(source->hasCachedImage(0));
    EXPECT_FALSE(source->hasCachedImage(1));
}

TEST(StreamComicReaderService, EpubSpineImagesBecomePagesNamedByTheirChapters)
{
    const QByteArray file = readFixture(QStringLiteral("comic_import/pictures.epub"));
    auto cloud = std::make_shared<MemoryRangeCloud>(file);
    QTemporaryDir dir;
    auto cache = std::make_shared<StreamCacheService>(cloud, dir.path(), 64);
    StreamComicReaderService::Options options;
    // The saved page list needs all three: where to store it, the id of the book and the revision
    // it belongs to.
    options.cacheService = cache;
    options.cacheUniqueId = QStringLiteral("0123456789abcdef0123456789abcdef");
    options.cacheRevision = QStringLiteral("1:2");
    // Both kinds run over the same cache and revision. The second run must still find six pages
    // after the first has saved five, so the two lists are kept apart.
    for (bool ignoreMagnifier : {true, false}) {
        auto source = std::make_shared<StreamComicReaderService>(cloud, QStringLiteral("/pictures.epub"), file.size(), options);
        runTask(source->initEpub(ignoreMagnifier));
        ASSERT_TRUE(source->chapters());
        const QStringList chapters = *source->chapters();
        // Five documents with one picture each; page 2 also shows a magnifier.
        ASSERT_EQ(source->pageCount(), ignoreMagnifier ? 5 : 6) << ignoreMagnifier;
        // A chapter's name is its number, padded to three digits, and its title. The same string
        // serves as a directory name, which is how the first page of a chapter is looked up below.
        EXPECT_EQ(chapters.front(), QStringLiteral("001_Arrival"));
        EXPECT_EQ(chapters.back(), QStringLiteral("002_Part 2_ Night_Day"));
        // The magnifier picture of page 2 counts as a page of its own when it is not ignored,
        // which moves the second chapter from index 3 to 4.
        EXPECT_EQ(source->getFirstIndexOfDirectory(QStringLiteral("002_Part 2_ Night_Day")), ignoreMagnifier ? 3 : 4);
        const std::optional<QByteArray> page = runTask(source->loadImageSync(0));
        ASSERT_TRUE(page);
        EXPECT_TRUE(ComicImageDecoderService::detectImageType(*page));
    }
    // Reopened with the same revision and kind: no remote read before the first page.
    const int before = cloud->rangeRequests;
    auto again = std::make_shared<StreamComicReaderService>(cloud, QStringLiteral("/pictures.epub"), file.size(), options);
    runTask(again->initEpub(false));
    // The request count is unchanged after initEpub, and the list has six pages, so it came whole
    // from the saved list of the matching kind.
    EXPECT_EQ(cloud->rangeRequests, before);
    EXPECT_EQ(again->pageCount(), 6);
}

TEST(StreamComicReaderService, HostileEpubPageDocumentsCostWorkBoundedByTheFile)
{
    // Each a few kilobytes (tests/fixtures/comic_import/make_fixtures.py); the nodes their
    // page lists may build, counted, and what they open to.
    struct Case {
        const char* file;
        // An upper bound, not an exact count: it measures work without a clock, so the result does
        // not depend on how fast the machine is.
        quint64 maxNodes;
        QString refusal;
        QStringList pages;
    };
    const QString tooLarge = QStringLiteral("The comic's page files are too large to open");
    const QString tooMany = QStringLiteral("The comic has more pages than the reader can open");
    const QList<Case> cases{
        // 300 references to a 240 KB document: 3 million elements if each is parsed.
        {"heavy_spine.epub", 50'000, tooLarge, {}},
        // 30,000 references to one page: the package's own elements, no page read.
        {"long_spine.epub", 50'000, tooMany, {}},
        // One picture 60,000 times over.
        {"repeated_picture.epub", 100'000, tooMany, {}},
        // 150,000 elements in one document: that document shows nothing, the next page does.
        {"overgrown_page.epub", 120'000, QString(), {QStringLiteral("b.png")}},
        // A picture of 20,000 attributes: refused before the XML reader compares them.
        {"many_attributes.epub", 1'000, QString(), {QStringLiteral("b.png")}},
    };
    for (const Case& c : cases) {
        const QByteArray file = readFixture(QStringLiteral("comic_import/") + QString::fromUtf8(c.file));
        auto cloud = std::make_shared<MemoryRangeCloud>(file);
        auto source = std::make_shared<StreamComicReaderService>(cloud, QStringLiteral("/hostile.epub"), file.size());
        // The counter runs on across books and tests, so only the difference to this starting
        // value belongs to the current case.
        const quint64 before = detail::readerNodesMade();
        // Stays empty when the book opens, which is what a case with a page list expects.
        QString refusal;
        try {
            runTask(source->initEpub(true));
        } catch (const TarvoError& error) {
            refusal = error.message();
        }
        EXPECT_LE(detail::readerNodesMade() - before, c.maxNodes) << c.file;
        EXPECT_EQ(refusal, c.refusal) << c.file;
        QStringList pages;
        if (refusal.isEmpty()) {
            for (const ZipEntry& entry : source->imageEntries()) {
                pages.append(entry.name);
            }
        }
        // The sizes are compared first, and the names only when they agree. A limit that no longer
        // holds then prints two numbers instead of tens of thousands of names.
        EXPECT_EQ(pages.size(), c.pages.size()) << c.file;
        if (pages.size() == c.pages.size()) {
            EXPECT_EQ(pages, c.pages) << c.file;
        }
        source->dispose();
    }
}

TEST(StreamComicReaderService, MobiImageRecordsArePagesReadByOneExactRange)
{
    const QByteArray file = readFixture(QStringLiteral("comic_import/pictures.mobi"));
    // One server honours ranges and the other answers each range with the whole file; the page
    // must come out the same from both.
    for (bool wholeFileReplies : {false, true}) {
        auto cloud = std::make_shared<MemoryRangeCloud>(file);
        cloud->ignoreRanges = wholeFileReplies;
        // The path ends in .azw3 although the fixture is a .mobi file: initMobi is called
        // directly, so the ending does not choose the format.
        auto source = std::make_shared<StreamComicReaderService>(cloud, QStringLiteral("/pictures.azw3"), file.size());
        runTask(source->initMobi());
        ASSERT_EQ(source->pageCount(), 4);
        // Records carry no names, so pages are numbered from one with five digits.
        EXPECT_EQ(source->imageEntries().front().name, QStringLiteral("00001.jpg"));
        const int before = cloud->rangeRequests;
        const std::optional<QByteArray> page = runTask(source->loadImageSync(3));
        ASSERT_TRUE(page);
        // One request and no more: the place and length of the record are known from opening, so
        // no header is read again.
        EXPECT_EQ(cloud->rangeRequests, before + 1);
        EXPECT_EQ(ComicImageDecoderService::detectImageType(*page), QStringLiteral("jpg"));
        // Holds for the whole-file reply as well, so the page is cut to its record and not handed
        // over with the bytes around it.
        EXPECT_EQ(page->size(), source->imageEntries()[3].uncompressedSize);
    }
}

TEST(StreamComicReaderService, HostileMobiRecordTablesAreRefusedBeforeTheirRangesAreRead)
{
    const QByteArray good = readFixture(QStringLiteral("comic_import/pictures.mobi"));
    // Writes the offset of one record in the table, which starts at byte 78 with eight bytes per
    // record, the offset first and big-endian. Record 7 lies at 78 + 56 = 134, and for b = 0 the
    // shift of 24 takes the highest byte. The bytes are passed by value, so the good file stays
    // intact.
    const auto setOffset = [](QByteArray bytes, int record, quint32 value) {
        for (int b = 0; b < 4; ++b) {
            bytes[78 + 8 * record + b] = static_cast<char>((value >> (24 - 8 * b)) & 0xFF);
        }
        return bytes;
    };
    // Reads back what setOffset writes. Without the cast to uchar, a byte from 0x80 up could be
    // negative and spoil the bits above it.
    const auto offsetOf = [](const QByteArray& bytes, int record) {
        quint32 v = 0;
        for (int b = 0; b < 4; ++b) {
            v = (v << 8) | uchar(bytes[78 + 8 * record + b]);
        }
        return v;
    };
    struct Case {
        const char* what;
        QByteArray file;
        QString message;
    };
    // Base for the backwards case: record 7 is placed 10 bytes before record 6, which would give
    // record 6 a negative length.
    const quint32 six = offsetOf(good, 6);
    // The first case is one byte short of the 78 that come before the table, so even the record
    // count cannot be relied on.
    const QList<Case> cases{
        {"77 bytes", good.left(77), QStringLiteral("Invalid MOBI file: file is too small")},
        {"more records than the table holds", readFixture(QStringLiteral("comic_import/bad_records.mobi")),
         QStringLiteral("Invalid MOBI file: incomplete record table")},
        {"an offset running backwards", setOffset(good, 7, six - 10), QStringLiteral("Invalid MOBI record table")},
        {"an offset past the file", setOffset(good, 7, quint32(good.size() + 5000)), QStringLiteral("Invalid MOBI record table")},
    };
    for (const Case& c : cases) {
        auto cloud = std::make_shared<MemoryRangeCloud>(c.file);
        auto source = std::make_shared<StreamComicReaderService>(cloud, QStringLiteral("/bad.mobi"), c.file.size());
        try {
            runTask(source->initMobi());
            ADD_FAILURE() << c.what << " opened";
        } catch (const TarvoError& error) {
            EXPECT_EQ(error.message(), c.message) << c.what;
        }
        // The header and table at most: never a range the records claim.
        EXPECT_LE(cloud->bytesSent, 65536) << c.what;
    }
    // A record claiming more than 32 MiB in a file that large: the records after it moved
    // to the file's far end.
    QByteArray big = good;
    // The number of records is a big-endian 16-bit value at bytes 76 and 77.
    const int count = (uchar(good[76]) << 8) | uchar(good[77]);
    // Each moved record gets its own number added to 34 MiB, so the offsets still rise and the
    // order check has nothing to object to. Record 9 keeps its place and now reaches up to 34 MiB,
    // which is over the 32 MiB allowed.
    for (int record = 10; record < count; ++record) {
        big = setOffset(big, record, quint32((qint64(34) << 20) + record));
    }
    // At 35 MiB the file contains all the moved offsets, so the refusal can only come from the
    // record's length and not from an offset past the end.
    big.resize(qint64(35) << 20);
    auto cloud = std::make_shared<MemoryRangeCloud>(big);
    auto source = std::make_shared<StreamComicReaderService>(cloud, QStringLiteral("/big.mobi"), big.size());
    try {
        runTask(source->initMobi());
        ADD_FAILURE() << "a 34 MiB record opened";
    } catch (const TarvoError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Invalid MOBI record table"));
    }
    // The same bound as for the small files, although the file is 35 MiB: the length is refused
    // from the table alone.
    EXPECT_LE(cloud->bytesSent, 65536);
}
