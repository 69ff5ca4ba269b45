/*
 * Drives ContinuousReadingService through its one shared context: an ordered list of books plus
 * the index of the open one. Tests fill it by inserting rows and calling syncCurrentLocalBook, or
 * directly through setContext with books made in memory. They read it back with current() or ask
 * for the neighbour a page turn or button would lead to, and one test opens that neighbour through
 * a substitute opener. Context, database, registry and preferences outlive a single test, so the
 * fixture resets them, and the larger case tables repeat that between cases.
 */
#include "app/page_controller/continuous_reading_service.h"

#include "app/database_controller/database_controller.h"
#include "app/service/main_controller.h"
#include "platform/app_paths.h"
#include "platform/controller_registry.h"
#include "platform/preferences_store.h"
#include "tests/support/async_test.h"
#include "tests/support/removed_library_database.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>

namespace {

using Service = ContinuousReadingService;
using Boundary = ContinuousReadingBoundary;

struct SeriesBook {
    QString name;
    int level = 0;
    QString lastTime = QStringLiteral("000000");
};

// A real library database and preferences per test.
class ContinuousReadingTest : public ::testing::Test {
protected:
    // prefsDir_ lives as long as the fixture, and case loops call SetUp again on it, so p.ini has
    // to be removed before the store is opened or the settings of the previous case would still be
    // there.
    void SetUp() override
    {
        removeLibraryDatabase();
        QFile::remove(prefsDir_.filePath(QStringLiteral("p.ini")));
        MainController::setCachedPrefs(runTask(PreferencesStore::open(prefsDir_.filePath(QStringLiteral("p.ini")))));
        main_ = ControllerRegistry::instance().put(std::make_unique<MainController>());
        Service::reset();
    }
    // Case loops call this in mid-test, directly followed by SetUp. The registry took ownership of
    // the controller, so main_ must not be used between clear() and the next SetUp.
    void TearDown() override
    {
        Service::reset();
        ControllerRegistry::instance().clear();
        runTask(DatabaseController::instance().closeDatabase());
        MainController::setCachedPrefs(nullptr);
    }

    void setting(const QString& key, const QString& value) { runTask(main_->putData(key, value)); }

    // seriesId is text: the row id of the series in decimal, or the word "null" for a book outside
    // any series. The returned row id is what syncCurrentLocalBook takes as the book id.
    qint64 addBook(const QString& name, const QString& seriesId, int level = 0, const QString& lastTime = QStringLiteral("000000"),
                   const QString& state = QStringLiteral("default"))
    {
        auto db = runTask(DatabaseController::instance().database());
        const SqlValues values{{QStringLiteral("name"), name},          {QStringLiteral("author"), QStringLiteral("A")},
                               {QStringLiteral("joinTime"), QStringLiteral("2024-1-1")},
                               {QStringLiteral("type"), QStringLiteral("epub")},
                               {QStringLiteral("themeColor"), QStringLiteral("0xFF888888")},
                               {QStringLiteral("seriesId"), seriesId},  {QStringLiteral("seriesLevel"), level},
                               {QStringLiteral("lastTime"), lastTime},  {QStringLiteral("state"), state}};
        return runTask(db->insert(QStringLiteral("Books"), values));
    }

    qint64 addSeries(const QString& name, const QString& sortMethod = {}, const QString& sortAscending = {})
    {
        auto db = runTask(DatabaseController::instance().database());
        const SqlValues values{{QStringLiteral("series_name"), name},
                               {QStringLiteral("cover_id"), 0},
                               {QStringLiteral("sort_method"), sortMethod},
                               {QStringLiteral("sort_ascending"), sortAscending}};
        return runTask(db->insert(QStringLiteral("Series"), values));
    }

    // Local books outside the database, for the rules that never read it.
    static ContinuousReadingContext context(int count, int currentIndex)
    {
        QList<Book> books;
        for (int i = 0; i < count; ++i) {
            Book book;
            // Item i has id 1000 + i and title "Book i", so context(3, 0) holds 1000 to 1002 and
            // tests can work out an expected id or title from an index.
            book.bookId = 1000 + i;
            book.name = QStringLiteral("Book %1").arg(i);
            books << book;
        }
        // A context rebuilt from the database has a key ending in the decimal series id, so this
        // fixed key shows whether a list was kept or replaced.
        return Service::localBooks(AppPaths::documentsDir(), books, currentIndex, QStringLiteral("local_series_9_null"));
    }

    static QStringList titles()
    {
        QStringList out;
        if (Service::current()) {
            for (const ContinuousReadingItem& item : Service::current()->items) {
                out << item.title;
            }
        }
        return out;
    }

    QTemporaryDir prefsDir_;
    MainController* main_ = nullptr;
};

TEST_F(ContinuousReadingTest, OpeningASeriesBookBuildsTheSeriesInItsOrder)
{
    struct Case {
        const char* name;
        QList<SeriesBook> books;
        QString seriesSort;      // the series' own method, empty for the library's
        QString seriesAscending;
        QString librarySort;     // "sortMethod" setting, empty for none
        QString libraryAscending;
        QString opened;
        QStringList order;
        int index;
    };
    // Names compare by number, so "Vol 2" comes before "Vol 10". Books with a level lead in rising
    // order and the rest follow by name: d (1), b (2), then a and c, which puts the opened a at
    // index 2. Under "time" the books share one joinTime, and the expected z, y, x is the reverse
    // of their insertion.
    const QList<Case> cases = {
        {"series by name, ascending", {{"Vol 10"}, {"Vol 2"}, {"Vol 1"}}, "sort", "true", {}, {}, "Vol 2",
         {"Vol 1", "Vol 2", "Vol 10"}, 1},
        {"series by name, descending", {{"Vol 10"}, {"Vol 2"}, {"Vol 1"}}, "sort", "false", {}, {}, "Vol 10",
         {"Vol 10", "Vol 2", "Vol 1"}, 0},
        {"series levels lead, by level", {{"c"}, {"b", 2}, {"a"}, {"d", 1}}, "sort", "true", {}, {}, "a",
         {"d", "b", "a", "c"}, 2},
        {"the library's order without a series order", {{"x"}, {"y"}, {"z"}}, {}, {}, "time", "false", "z",
         {"z", "y", "x"}, 0},
        {"the library's order by name", {{"b"}, {"c"}, {"a"}}, {}, {}, "sort", "true", "c", {"a", "b", "c"}, 2},
        {"by last opened", {{"old", 0, "2023-1-1-10:00:00"}, {"new", 0, "2024-5-1-10:00:00"}}, "readTime", "false", {}, {},
         "old", {"new", "old"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        if (!c.librarySort.isEmpty()) {
            setting(QStringLiteral("sortMethod"), c.librarySort);
            setting(QStringLiteral("sortAscending"), c.libraryAscending);
        }
        const qint64 series = addSeries(QStringLiteral("S"), c.seriesSort, c.seriesAscending);
        qint64 opened = 0;
        for (const SeriesBook& book : c.books) {
            const qint64 id = addBook(book.name, QString::number(series), book.level, book.lastTime);
            if (book.name == c.opened) {
                opened = id;
            }
        }
        // titles() is compared as a whole list, so a book in state "delete" that slipped into the
        // series would fail the case.
        addBook(QStringLiteral("deleted"), QString::number(series), 0, QStringLiteral("000000"), QStringLiteral("delete"));
        runTask(Service::syncCurrentLocalBook(opened, AppPaths::documentsDir()));
        ASSERT_TRUE(Service::current());
        EXPECT_EQ(titles(), c.order);
        EXPECT_EQ(Service::current()->currentIndex, c.index);
        EXPECT_EQ(Service::current()->sourceKey, QStringLiteral("local_series_") + QString::number(series));
    }
}

TEST_F(ContinuousReadingTest, OpeningABookWithoutANeighbourDropsThePreviousContext)
{
    const qint64 alone = addSeries(QStringLiteral("Alone"));
    const qint64 single = addBook(QStringLiteral("only"), QString::number(alone));
    const qint64 loose = addBook(QStringLiteral("loose"), QStringLiteral("null"));
    struct Case {
        const char* name;
        qint64 bookId;
    };
    for (const Case& c : {Case{"a series of one", single}, Case{"no series", loose}, Case{"no such book", 99999}}) {
        SCOPED_TRACE(c.name);
        // Starting from a valid context of three shows that the sync removes it; without this the
        // checks below would also pass if the sync did nothing.
        Service::setContext(context(3, 0));
        ASSERT_TRUE(Service::current());
        runTask(Service::syncCurrentLocalBook(c.bookId, AppPaths::documentsDir()));
        EXPECT_FALSE(Service::current());
        EXPECT_FALSE(Service::targetForBoundary(Boundary::both));
    }
}

TEST_F(ContinuousReadingTest, OpeningABookOfTheContextMovesToItWithoutReadingTheSeries)
{
    // No rows are inserted, so book 1002 can be found only in the list in memory. Index 2 together
    // with the unchanged key shows that the context was moved, not rebuilt.
    Service::setContext(context(3, 0));
    runTask(Service::syncCurrentLocalBook(1002, AppPaths::documentsDir()));
    ASSERT_TRUE(Service::current());
    EXPECT_EQ(Service::current()->currentIndex, 2);
    EXPECT_EQ(Service::current()->sourceKey, QStringLiteral("local_series_9_null"));
}

TEST_F(ContinuousReadingTest, ASlowSeriesRebuildNeverOverwritesANewerContext)
{
    const qint64 series = addSeries(QStringLiteral("S"));
    const qint64 first = addBook(QStringLiteral("one"), QString::number(series));
    // A lone book would give the rebuild no list to compete with the newer context, so the series
    // needs a second one.
    addBook(QStringLiteral("two"), QString::number(series));
    // The rebuild waits on the database; a list page stores its own context meanwhile.
    QCoro::Task<> slow = Service::syncCurrentLocalBook(first, AppPaths::documentsDir());
    // The order of these steps makes the race: a QCoro task starts when it is called and runs to
    // its first wait, then the newer context is stored, and only then does runTask let the rebuild
    // finish. Four items at index 3 can't be mistaken for the two books of the series.
    Service::setContext(context(4, 3));
    runTask(std::move(slow));
    ASSERT_TRUE(Service::current());
    EXPECT_EQ(Service::current()->items.size(), 4);
    EXPECT_EQ(Service::current()->currentIndex, 3);
}

TEST_F(ContinuousReadingTest, AContextOfOneBookIsNeverKept)
{
    // setContext itself discards a list without neighbours, so the target lookups below run with
    // no context and must give nothing.
    Service::setContext(context(1, 0));
    EXPECT_FALSE(Service::current());
    EXPECT_FALSE(Service::targetForPageTurn(Boundary::both, true));
    EXPECT_FALSE(Service::targetForBoundary(Boundary::both));
}

TEST_F(ContinuousReadingTest, NeighbourRules)
{
    struct Case {
        const char* name;
        int count, current;
        std::optional<Boundary> boundary;
        QList<std::pair<QString, QString>> settings;
        std::optional<int> forwardTurn, backwardTurn, button; // target index, none for no target
        bool buttonPrevious = false;
    };
    const auto none = std::nullopt;
    // A page turn follows its direction, while the button has to pick one neighbour. At index 1 of
    // 3 with both ends in view, forward gives 2, backward gives 0 and the button prefers 2; with
    // the continue button off it falls back to 0. Button settings don't affect page turns, and
    // "button" mode stops page turns but keeps the button.
    const QList<Case> cases = {
        {"end of a middle book", 3, 1, Boundary::end, {}, 2, none, 2},
        {"start of a middle book", 3, 1, Boundary::start, {}, none, 0, 0, true},
        {"both ends, both neighbours: the next wins", 3, 1, Boundary::both, {}, 2, 0, 2},
        {"both ends, no next button", 3, 1, Boundary::both, {{"showContinueReadingButton", "false"}}, 2, 0, 0, true},
        {"both ends, shared button setting off", 3, 1, Boundary::both, {{"showContinuousReadingButton", "false"}}, 2, 0, none},
        {"own setting beats the shared one", 3, 1, Boundary::end,
         {{"showContinuousReadingButton", "false"}, {"showContinueReadingButton", "true"}}, 2, none, 2},
        {"only \"false\" switches a button off", 3, 1, Boundary::end, {{"showContinueReadingButton", "no"}}, 2, none, 2},
        {"end of the last book", 3, 2, Boundary::end, {}, none, none, none},
        {"start of the first book", 3, 0, Boundary::start, {}, none, none, none},
        {"both ends of the last book: the previous", 3, 2, Boundary::both, {}, none, 1, 1, true},
        {"mid-book", 3, 1, none, {}, none, none, none},
        {"button mode turns nothing", 3, 1, Boundary::both, {{"continuousReadingMode", "button"}}, none, none, 2},
        {"unknown mode is page turn", 3, 1, Boundary::end, {{"continuousReadingMode", "swipe"}}, 2, none, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        for (const auto& [key, value] : c.settings) {
            setting(key, value);
        }
        Service::setContext(context(c.count, c.current));
        // Reducing a target to its index lets a missing target and a found one be compared in the
        // same check.
        const auto index = [](const std::optional<ContinuousReadingTarget>& t) {
            return t ? std::optional<int>(t->index) : std::nullopt;
        };
        EXPECT_EQ(index(Service::targetForPageTurn(c.boundary, true)), c.forwardTurn);
        EXPECT_EQ(index(Service::targetForPageTurn(c.boundary, false)), c.backwardTurn);
        const auto button = Service::targetForBoundary(c.boundary);
        EXPECT_EQ(index(button), c.button);
        if (button) {
            EXPECT_EQ(button->previous, c.buttonPrevious);
            EXPECT_EQ(button->item.title, QStringLiteral("Book %1").arg(*c.button));
        }
    }
}

TEST_F(ContinuousReadingTest, SettingsCachesOverrideTheStoredButtons)
{
    // Each cache contradicts what would apply without it: the stored "false" would hide the
    // continue button, and with nothing stored the return button would show.
    setting(QStringLiteral("showContinueReadingButton"), QStringLiteral("false"));
    Service::setContinueEnabledCache(true);
    Service::setReturnEnabledCache(false);
    Service::setContext(context(3, 1));
    EXPECT_EQ(Service::targetForBoundary(Boundary::end)->index, 2);
    EXPECT_FALSE(Service::targetForBoundary(Boundary::start));
}

TEST_F(ContinuousReadingTest, IndexMovesOutsideTheItemsChangeNothing)
{
    Service::setContext(context(3, 1));
    // The generation still rises by one for each of the three rejected calls, hence before + 3,
    // although index and items stay as they were. Index 3 is one past the last item.
    const qint64 before = Service::generation();
    Service::updateCurrentIndex(3);
    Service::updateCurrentIndex(-1);
    EXPECT_EQ(Service::current()->currentIndex, 1);
    Service::updateItem(7, ContinuousReadingItem::local(Book{}));
    EXPECT_EQ(Service::current()->currentIndex, 1);
    EXPECT_EQ(Service::generation(), before + 3);
    Book renamed;
    renamed.bookId = 5;
    renamed.name = QStringLiteral("Renamed");
    // With a valid position, updateItem both replaces the item and makes it the current one,
    // moving the index from 1 to 0.
    Service::updateItem(0, ContinuousReadingItem::local(renamed));
    EXPECT_EQ(Service::current()->currentIndex, 0);
    EXPECT_EQ(titles().front(), QStringLiteral("Renamed"));
}

TEST_F(ContinuousReadingTest, RemoteBooksMatchByRowOrPathOrDropTheContext)
{
    ContinuousReadingContext remote;
    remote.documentsPath = AppPaths::documentsDir();
    StreamBook row;
    row.uniqueId = QStringLiteral("u-2");
    remote.items = {ContinuousReadingItem::stream(QStringLiteral("/comics/a.cbz"), CloudMount{}, std::nullopt, QStringLiteral("a"), {}),
                    ContinuousReadingItem::stream(QStringLiteral("/comics/b.cbz"), CloudMount{}, row, QStringLiteral("b"), {})};
    Service::setContext(remote);
    // The first call matches by row id although the path differs. The second has an unknown id and
    // falls back to the path of the item without a row. The third matches neither, which drops the
    // whole context.
    Service::syncCurrentStreamBook(QStringLiteral("/elsewhere/b.cbz"), QStringLiteral("u-2"));
    EXPECT_EQ(Service::current()->currentIndex, 1);
    Service::syncCurrentStreamBook(QStringLiteral("/comics/a.cbz"), QStringLiteral("u-9"));
    EXPECT_EQ(Service::current()->currentIndex, 0);
    Service::syncCurrentStreamBook(QStringLiteral("/comics/c.cbz"), QStringLiteral("u-3"));
    EXPECT_FALSE(Service::current());
}

TEST(ContinuousReadingBoundaryTest, ScrollPositionsGiveTheirEnd)
{
    struct Case {
        double minimum, maximum, offset;
        std::optional<Boundary> expected;
    };
    // Positions up to 2 from an end count as that end: in 0 to 500, offset 2 is the start, 3 is
    // neither and 498 is the end. A range no longer than 2 is both ends at once, and offsets
    // outside the range, such as -40 or 900, belong to the nearer end.
    const QList<Case> cases = {
        {0, 1.5, 0, Boundary::both},  {0, 2, 1, Boundary::both},     {0, 500, 0, Boundary::start},
        {0, 500, 2, Boundary::start}, {0, 500, 3, std::nullopt},     {0, 500, 498, Boundary::end},
        {0, 500, 900, Boundary::end}, {0, 500, -40, Boundary::start}, {0, 500, 250, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Service::boundaryForScrollRange(c.minimum, c.maximum, c.offset), c.expected)
            << c.minimum << ".." << c.maximum << " at " << c.offset;
    }
    EXPECT_FALSE(Service::boundaryForScrollBar(nullptr));
    QScrollBar bar;
    // The range has to come first, because QScrollBar limits a value to its current range and the
    // default maximum is 99.
    bar.setRange(0, 300);
    bar.setValue(300);
    EXPECT_EQ(Service::boundaryForScrollBar(&bar), Boundary::end);
}

TEST(ContinuousReadingItemTest, ARemoteFileWithoutARowBecomesAnUnreadBook)
{
    // The name is the given title, while the type is the text after the last dot of the path with
    // its case kept. Absent values become id 0 or the word "null", not empty strings.
    const Book book = Service::streamItemToBook(
        ContinuousReadingItem::stream(QStringLiteral("/a/Vol.1.CBZ"), CloudMount{}, std::nullopt, QStringLiteral("Vol.1"), {}));
    EXPECT_EQ(book.bookId, 0);
    EXPECT_EQ(book.name, QStringLiteral("Vol.1"));
    EXPECT_EQ(book.type, QStringLiteral("CBZ"));
    EXPECT_EQ(book.readStatus, QStringLiteral("unread"));
    EXPECT_EQ(book.lastRead, QStringLiteral("null"));
    EXPECT_EQ(book.themeColorValue, 0xFF888888u);
    EXPECT_EQ(book.seriesId, QStringLiteral("null"));
}

TEST_F(ContinuousReadingTest, OpeningTheNextBookReplacesTheReaderWithTheRightTransition)
{
    struct Opened {
        QString documents;
        qint64 bookId = 0;
        Service::Transition transition{};
    };
    // Static storage lets the lambda below write here without a capture; reset() clears what a
    // repeated run in the same process would leave.
    static std::optional<Opened> opened;
    opened.reset();
    // Stands in for opening a reader and records what it was asked to open. The co_return is what
    // makes the lambda a coroutine.
    Service::setLocalOpener([](QPointer<QWidget>, QString documents, Book book, Service::Transition transition,
                               std::function<QCoro::Task<>()>) -> QCoro::Task<> {
        opened = Opened{documents, book.bookId, transition};
        co_return;
    });
    Service::setContext(context(3, 1));
    // Index 1 of 3 has a neighbour on both sides, so the result can be dereferenced; the next item
    // is index 2, id 1002.
    const ContinuousReadingTarget next = *Service::targetForPageTurn(Boundary::end, true);
    runTask(Service::openTarget(nullptr, next, {.pageTurn = true}));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->bookId, 1002);
    EXPECT_EQ(opened->documents, AppPaths::documentsDir());
    EXPECT_EQ(opened->transition, Service::Transition::fade); // reduced effects by default

    setting(QStringLiteral("reduceVisualEffects"), QStringLiteral("false"));
    const ContinuousReadingTarget back = *Service::targetForPageTurn(Boundary::start, false);
    // With effects on, the direction decides: next enters from the right, previous from the left.
    // A vertical axis with reverse brings the previous book from below, and without a page turn
    // the route's own transition applies.
    EXPECT_EQ(Service::transitionFor(next, {.pageTurn = true}), Service::Transition::fromRight);
    EXPECT_EQ(Service::transitionFor(back, {.pageTurn = true}), Service::Transition::fromLeft);
    EXPECT_EQ(Service::transitionFor(back, {.axis = Qt::Vertical, .pageTurn = true, .reverse = true}),
              Service::Transition::fromBelow);
    EXPECT_EQ(Service::transitionFor(next, {}), Service::Transition::routeDefault);
}

} // namespace
