// A flat library's list as its home shows it: the books outside series, the series, the
// recently added and random lists from the database, and the debounced publishing that
// waits for a scrolling or selecting user.
#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/generated/l10n.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "platform/background_task.h"
#include "platform/locale_code.h"
#include "tests/app/page_controller/library_test_support.h"
#include "tests/support/async_test.h"
#include "tests/support/fake_stream_cloud.h"
#include "tests/support/qstring_print.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace {

using HomeOps = DatabaseControllerStreamLibraryOperations;

CloudMount homeMount(const QString& id = QStringLiteral("1"))
{
    CloudMount mount{id, QStringLiteral("Shelf ") + id, QStringLiteral("webdav")};
    mount.url = QStringLiteral("https://dav.example/") + id + QLatin1Char('/');
    mount.account = QStringLiteral("ann");
    mount.flatMode = true;
    return mount;
}

QStringList homePaths(const QList<CloudFileInfo>& entries)
{
    QStringList paths;
    for (const CloudFileInfo& entry : entries) {
        paths.append(entry.path);
    }
    return paths;
}

class StreamBookHomeTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        runAwait(S::load(LocaleCode(QStringLiteral("en"))));
        runTask(DatabaseController::instance().database());
        stream = ControllerRegistry::instance().put(std::make_unique<StreamBookController>());
        stream->setDocumentsPath(documents());
        fakeStreamMounts().anyMount = cloud;
        stream->metadataLoads().setClock([this]() { return clock; });
        // The publications' timers are stepped by hand.
        stream->flat().setPublishTimer([this](int delayMs, std::function<void()> fire) {
            delays.append(delayMs);
            timers.append(std::move(fire));
        });
    }

    // A library scanned a minute ago: connecting it runs no scan of its own.
    void markScanned(const CloudMount& mount)
    {
        const QString identity = StreamFlatLibrary::scanIdentity(mount);
        setting(QStringLiteral("flatScanInitialized_") + identity, QStringLiteral("true"));
        setting(QStringLiteral("flatLastAutoScan_") + identity, QString::number(QDateTime::currentMSecsSinceEpoch()));
    }
    // Connects a library scanned a minute ago, over an empty server root.
    bool connectScanned(const CloudMount& mount)
    {
        markScanned(mount);
        cloud->putFolder("/", {});
        const bool connected = runTask(stream->connectToMount(mount));
        drainEvents();
        return connected;
    }
    qint64 storeBook(const QString& path, qint64 modified, const CloudMount& mount = homeMount())
    {
        StreamBook book;
        book.uniqueId = StreamBook::generateUniqueId(mount.identityUrl(), path, mount.identityAccount());
        book.mountId = *mount.numericId();
        book.name = path.section(QLatin1Char('/'), -1).section(QLatin1Char('.'), 0, 0);
        book.remotePath = path;
        book.type = QStringLiteral("epub");
        book.modifiedAt = modified;
        runTask(HomeOps::insertStreamBook(book.toMap()));
        return rows("SELECT stream_book_id FROM StreamBooks WHERE unique_id = ?", {book.uniqueId})
            .value(0)
            .value("stream_book_id")
            .toLongLong();
    }
    // Fires the timers started so far, in order; with `publishes` waits until the list
    // was published once more.
    void fireTimers(bool publishes = false)
    {
        const int before = stream->flat().publications();
        const QList<std::function<void()>> due = std::exchange(timers, {});
        for (const auto& fire : due) {
            fire();
        }
        if (publishes) {
            ASSERT_TRUE(processEventsUntil([&]() { return stream->flat().publications() > before; }));
        }
        drainEvents();
    }

    StreamBookController* stream = nullptr;
    std::shared_ptr<FakeStreamCloud> cloud = std::make_shared<FakeStreamCloud>();
    qint64 clock = 1000;
    QList<int> delays;
    QList<std::function<void()>> timers;
};

// Books in a series leave the listing for their series; the recently added are the loose
// books newest first; the random list holds the loose books and each series' first
// book, keeps the order it was shown in and adds new books after it.
TEST_F(StreamBookHomeTest, TheFlatIndexLoadSplitsSeriesFromLooseBooksAndBuildsTheHomeLists)
{
    const CloudMount shelf = homeMount();
    markScanned(shelf);
    storeBook("/b.epub", 1000);
    storeBook("/a.epub", 3000);
    const qint64 second = storeBook("/s/two.epub", 5000);
    const qint64 first = storeBook("/s/one.epub", 4000);
    const qint64 alone = storeBook("/t/only.epub", 2000);
    const std::optional<qint64> harbour = runTask(HomeOps::insertStreamSeries(1, "Harbour", {second, first}));
    ASSERT_TRUE(harbour && runTask(HomeOps::insertStreamSeries(1, "Tide", {alone})));
    // The series' first book is the one with the lower level.
    sql("UPDATE StreamBookSeries SET sort_order = CASE stream_book_id WHEN ? THEN 2 ELSE 1 END WHERE series_id = ?",
        {second, *harbour});
    cloud->putFolder("/", {});
    ASSERT_TRUE(runTask(stream->connectToMount(shelf)));
    drainEvents();

    EXPECT_EQ(homePaths(stream->listing().entries()), QStringList({"/a.epub", "/b.epub"}));
    ASSERT_EQ(stream->flat().seriesRows().size(), 2);
    EXPECT_EQ(stream->flat().seriesRows()[0].value("series_name").toString(), "Harbour");
    EXPECT_EQ(stream->flat().seriesRows()[0].value("book_count").toInt(), 2);
    EXPECT_TRUE(stream->hasFlatCachedContent());
    EXPECT_EQ(homePaths(stream->home().filesFor(HomeLibrarySection::recentlyAdded)),
              QStringList({"/a.epub", "/b.epub"}));
    const QStringList random = homePaths(stream->home().filesFor(HomeLibrarySection::randomRecommendations));
    EXPECT_EQ(QSet<QString>(random.cbegin(), random.cend()),
              QSet<QString>({"/a.epub", "/b.epub", "/s/one.epub", "/t/only.epub"}));

    storeBook("/c.epub", 500);
    ASSERT_TRUE(runTask(stream->flat().loadFileList(shelf)));
    const QStringList again = homePaths(stream->home().filesFor(HomeLibrarySection::randomRecommendations));
    EXPECT_EQ(again, random + QStringList({"/c.epub"})) << "the shown order stays, the new book follows";
    EXPECT_EQ(homePaths(stream->home().filesFor(HomeLibrarySection::recentlyAdded)).last(), "/c.epub");

    // Another library before its lists are built: its own books, no home lists.
    const CloudMount other = homeMount(QStringLiteral("2"));
    markScanned(other);
    storeBook("/x.epub", 100, other);
    cloud->putFolder("/", {});
    stream->flat().setPublishTimer({}); // nothing of this test's timers reaches the other library
    runTask(stream->connectToMount(other));
    EXPECT_EQ(homePaths(stream->home().filesFor(HomeLibrarySection::books)), QStringList({"/x.epub"}));
    EXPECT_TRUE(stream->flat().seriesRows().isEmpty());
}

// A load overtaken by a newer one, or by another library, shows nothing of its own.
TEST_F(StreamBookHomeTest, AStaleFlatLoadPublishesNothing)
{
    const CloudMount shelf = homeMount();
    storeBook("/a.epub", 1);
    ASSERT_TRUE(connectScanned(shelf));
    QCoro::Task<bool> slow = stream->flat().loadFileList(shelf);
    stream->disconnect();
    EXPECT_FALSE(runTask(std::move(slow)));
    EXPECT_TRUE(stream->listing().entries().isEmpty());
    EXPECT_TRUE(stream->flat().seriesRows().isEmpty());
}

// Marking a series reloads the flat list at its end; the app closing meanwhile (the
// controller gone while the rows load) leaves the reload nothing to write into.
TEST_F(StreamBookHomeTest, AControllerGoneWhileItsFlatListReloadsIsLeftAlone)
{
    const qint64 a = storeBook("/a.epub", 1);
    ASSERT_TRUE(runTask(HomeOps::insertStreamSeries(1, "S", {a})));
    ASSERT_TRUE(connectScanned(homeMount()));
    ASSERT_TRUE(stream->listing().entries().isEmpty()) << "a library of one series";
    launchDetached(stream->refreshFileList(), QStringLiteral("test"));
    ControllerRegistry::instance().remove<StreamBookController>();
    stream = nullptr;
    // The database answers the reload's queries after the controller went.
    EXPECT_EQ(runTask(HomeOps::queryFlatStreamBooks(1)).size(), 1);
    drainEvents();
}

// Each kind of publication starts one 500 ms timer however often it is asked for, shows
// the stored list when it fires, and while the user scrolls or selects books it waits
// and goes once that is over.
TEST_F(StreamBookHomeTest, PublicationsWaitHalfASecondAndNeverRunUnderAScrollOrASelection)
{
    const CloudMount shelf = homeMount();
    storeBook("/a.epub", 1);
    ASSERT_TRUE(connectScanned(shelf));

    struct Case {
        const char* name;
        bool index;
    };
    for (const Case& c : {Case{"index", true}, Case{"metadata", false}}) {
        SCOPED_TRACE(c.name);
        const auto schedule = [&]() {
            c.index ? stream->flat().scheduleIndexPublish(shelf) : stream->flat().scheduleMetadataPublish();
        };
        const auto pending = [&]() {
            return c.index ? stream->flat().isIndexPublishPending() : stream->flat().isMetadataPublishPending();
        };
        const int published = stream->flat().publications();
        const QString path = QStringLiteral("/") + c.name + QStringLiteral("-1.epub");
        storeBook(path, 10);
        schedule();
        schedule();
        ASSERT_EQ(timers.size(), 1) << "one timer for many changes";
        EXPECT_EQ(delays.last(), 500);
        EXPECT_FALSE(homePaths(stream->listing().entries()).contains(path)) << "nothing before the timer";
        fireTimers(true);
        EXPECT_TRUE(homePaths(stream->listing().entries()).contains(path));
        EXPECT_EQ(stream->flat().publications(), published + 1);
        EXPECT_FALSE(pending());

        // A scroll holds it, also for its 150 ms tail; the scroll's end sends it again.
        const QString scrolled = QStringLiteral("/") + c.name + QStringLiteral("-2.epub");
        storeBook(scrolled, 10);
        stream->onScrollStart();
        stream->onScrollUpdate(40);
        schedule();
        fireTimers();
        EXPECT_TRUE(pending());
        EXPECT_FALSE(homePaths(stream->listing().entries()).contains(scrolled));
        stream->onScrollEnd();
        clock += 100;
        drainEvents();
        EXPECT_TRUE(timers.isEmpty()) << "still the scroll's tail";
        clock += 100;
        ASSERT_TRUE(processEventsUntil([&]() { return !timers.isEmpty(); }));
        fireTimers(true);
        EXPECT_TRUE(homePaths(stream->listing().entries()).contains(scrolled));

        // A selection holds it until the selection ends.
        const QString selected = QStringLiteral("/") + c.name + QStringLiteral("-3.epub");
        storeBook(selected, 10);
        stream->flat().startSelection();
        schedule();
        fireTimers();
        EXPECT_TRUE(pending());
        EXPECT_FALSE(homePaths(stream->listing().entries()).contains(selected));
        stream->flat().cancelSelection();
        ASSERT_EQ(timers.size(), 1);
        fireTimers(true);
        EXPECT_TRUE(homePaths(stream->listing().entries()).contains(selected));
        EXPECT_FALSE(pending());
    }
}

} // namespace
