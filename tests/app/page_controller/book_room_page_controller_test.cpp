/*
 * Checks the library page controller's lists against a real test database: sorting, privacy,
 * filters, recent books, recommendations, home sections, cover keys and description text. Tests
 * add rows first and then call library(), whose lists are expected to be filled on return; later
 * changes to settings or rows show after getBookList() or refreshBookList(). Many expectations are
 * computed separately from the rows instead of being written out, so generated libraries can be
 * checked too. Privacy can also change what the home sections give without a reload.
 */
#include "tests/app/page_controller/library_test_support.h"

#include "app/service/archive/natural_sort.h"
#include "app/service/home_recommendations.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"
#include "tests/support/async_test.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>

namespace {

// A sortable form of a last-opened text that does not use the code under test.
QString paddedTime(const QString& lastTime)
{
    // The text of a book that was not opened becomes 0, which sorts before any real time.
    if (lastTime == QLatin1String("000000")) {
        return QStringLiteral("0");
    }
    QString out;
    for (const QString& part : QString(lastTime).replace(u':', u'-').split(u'-')) {
        // The year is padded to four digits and the other parts to two, so "2024-9-30-10:0:0"
        // becomes "20240930100000". As a number this has the order of the times themselves.
        out += part.rightJustified(part == lastTime.section(u'-', 0, 0) ? 4 : 2, u'0');
    }
    return out;
}

// The lists are filled in insertion order, and the tests compare them with sorted ids, so they
// rely on ids that grow with each added book. An opened book may also be in a series.
struct Generated {
    QList<qint64> loose;  // ids outside any series
    QList<qint64> opened; // ids with a last-opened time
    QList<qint64> series;
};

} // namespace

// Three hundred books of every type, status, privacy and series membership, with names
// that mix Chinese, Latin letters and numbers.
class GeneratedLibraryTest : public LibraryTest {
protected:
    // Each column follows from the index i, so a given count makes the same rows at every run. The
    // different moduli mix the properties: i = 13 gives "Vol 2" as its name, since 13 % 6 is 1 and
    // 13 / 6 is 2.
    Generated generate(int count = 300)
    {
        Generated g;
        for (int s = 0; s < 5; ++s) {
            // The names are added in an order that is not sorted, so a list that was left alone
            // can be told from a sorted one.
            g.series << addSeries(QStringList{u"西游"_qs, u"Vol 10"_qs, u"Vol 2"_qs, u"北京"_qs, u"alpha"_qs}[s]);
        }
        const QStringList patterns = {u"第%1话"_qs, u"Vol %1"_qs, u"北京 %1"_qs, u"上海%1"_qs, u"alpha%1"_qs, u"Zeta %1"_qs};
        const QStringList authors = {u"鲁迅"_qs, u"Adams"_qs, u"bob"_qs, u"张三"_qs, QString()};
        const QStringList types = {u"epub"_qs, u"EPUB"_qs, u"pdf"_qs, u"Comic"_qs, u"txt"_qs, u"mobi"_qs};
        const QStringList statuses = {u"unread"_qs, u"reading"_qs, u"read"_qs};
        for (int i = 0; i < count; ++i) {
            const bool opened = i % 4 != 0;
            // Parts are written without padding, as the stored texts are. Days stop at 28, so each
            // month can hold them; i = 5 gives "2024-6-6-5:5:35".
            const QString lastTime = opened ? QStringLiteral("%1-%2-%3-%4:%5:%6")
                                                  .arg(2023 + i % 2).arg(1 + i % 12).arg(1 + i % 28)
                                                  .arg(i % 24).arg(i % 60).arg((i * 7) % 60)
                                            : QStringLiteral("000000");
            // Every seventh book goes into a series. The others store the text "null" as their
            // series id, not an SQL NULL.
            const bool inSeries = i % 7 == 0;
            const qint64 id = addBook({{u"name"_qs, patterns[i % patterns.size()].arg(i / patterns.size())},
                                       {u"author"_qs, authors[i % authors.size()]},
                                       {u"type"_qs, types[i % types.size()]},
                                       {u"readStatus"_qs, statuses[i % statuses.size()]},
                                       {u"lastTime"_qs, lastTime},
                                       {u"seriesId"_qs, inSeries ? QString::number(g.series[i % 5]) : u"null"_qs},
                                       {u"seriesLevel"_qs, inSeries ? i % 3 : 0},
                                       {u"isPrivate"_qs, i % 10 == 0 ? 1 : 0}});
            if (!inSeries) {
                g.loose << id;
            }
            if (opened) {
                g.opened << id;
            }
        }
        return g;
    }

    // Read straight from the table, so the expected order does not depend on how the controller
    // parses the times.
    QMap<qint64, QString> lastTimes()
    {
        QMap<qint64, QString> times;
        for (const QVariantMap& row : rows(u"SELECT book_id, lastTime FROM Books"_qs)) {
            times.insert(row[u"book_id"_qs].toLongLong(), row[u"lastTime"_qs].toString());
        }
        return times;
    }
};

TEST_F(GeneratedLibraryTest, ListsTheLooseBooksInEveryStoredOrder)
{
    const Generated g = generate();
    // Brings the controller up before the times are read and the sort settings are changed.
    library();
    const QMap<qint64, QString> times = lastTimes();
    struct Case {
        QString method;
        bool ascending;
    };
    // An unknown method is included with descending order: it must still list by ascending id.
    const QList<Case> cases = {{u"time"_qs, true},     {u"time"_qs, false},   {u"sort"_qs, true},
                               {u"sort"_qs, false},    {u"author"_qs, true},  {u"author"_qs, false},
                               {u"readTime"_qs, true}, {u"readTime"_qs, false}, {u"unknown"_qs, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method.toStdString() + (c.ascending ? " ascending" : " descending"));
        setting(u"sortMethod"_qs, c.method);
        setting(u"sortAscending"_qs, c.ascending ? u"true"_qs : u"false"_qs);
        // The full listing and the refresh are separate calls and must give the same books in the
        // same order.
        for (bool refreshOnly : {false, true}) {
            SCOPED_TRACE(refreshOnly ? "refreshBookList" : "getBookList");
            runTask(refreshOnly ? library().refreshBookList() : library().getBookList());
            const QList<Book>& books = library().bookList();
            ASSERT_EQ(books.size(), g.loose.size());
            QList<qint64> sortedIds = ids(books);
            std::sort(sortedIds.begin(), sortedIds.end());
            // First the set of books is compared, then the order, so a lost or doubled book is not
            // mistaken for a sorting mistake.
            EXPECT_EQ(sortedIds, g.loose);
            // Multiplying a comparison by the sign lets one expectation serve both directions.
            const int sign = c.ascending ? 1 : -1;
            for (qsizetype i = 1; i < books.size(); ++i) {
                const Book& a = books[i - 1];
                const Book& b = books[i];
                if (c.method == u"time"_qs) {
                    // Sorting by time means the order of adding, which the ids stand for.
                    EXPECT_EQ(a.bookId < b.bookId, c.ascending);
                } else if (c.method == u"sort"_qs) {
                    EXPECT_LE(sign * NaturalSort::comparePinyin(a.name, b.name), 0) << a.name.toStdString();
                } else if (c.method == u"author"_qs) {
                    // Many books share an author, so neighbours may compare equal.
                    EXPECT_LE(sign * NaturalSort::comparePinyin(a.author, b.author), 0);
                } else if (c.method == u"readTime"_qs) {
                    const QString ta = paddedTime(times[a.bookId]);
                    const QString tb = paddedTime(times[b.bookId]);
                    const bool tie = ta.toLongLong() == tb.toLongLong();
                    // Books with equal times, among them all those not opened, keep ascending ids
                    // in both directions; the direction applies to different times only.
                    EXPECT_TRUE(tie ? a.bookId < b.bookId : (ta.toLongLong() < tb.toLongLong()) == c.ascending)
                        << times[a.bookId].toStdString() << " then " << times[b.bookId].toStdString();
                } else {
                    EXPECT_LT(a.bookId, b.bookId);
                }
            }
        }
    }
}

TEST_F(GeneratedLibraryTest, SortsTheSeriesByNameOrLastOpeningAndLeavesThemForAuthor)
{
    const Generated g = generate(80);
    auto seriesNames = [this]() {
        QStringList out;
        for (const QVariantMap& row : library().seriesList()) {
            out << row[u"series_name"_qs].toString();
        }
        return out;
    };
    setting(u"sortMethod"_qs, u"sort"_qs);
    library();
    // Chinese names sort by their pinyin, so 北京 (beijing) falls between alpha and Vol and 西游
    // (xiyou) comes last. Numbers compare by value, which puts Vol 2 before Vol 10.
    EXPECT_EQ(seriesNames(), QStringList({u"alpha"_qs, u"北京"_qs, u"Vol 2"_qs, u"Vol 10"_qs, u"西游"_qs}));
    setting(u"sortMethod"_qs, u"author"_qs);
    runTask(library().getBookList());
    // Series have no author to sort by, so they appear in the order in which generate() added
    // them.
    EXPECT_EQ(seriesNames(), QStringList({u"西游"_qs, u"Vol 10"_qs, u"Vol 2"_qs, u"北京"_qs, u"alpha"_qs}));

    // The newest opening among a series' books decides; a series never opened is last.
    sql(u"UPDATE Books SET lastTime = '000000' WHERE seriesId = ?"_qs, {QString::number(g.series[1])});
    // One book is enough to move its series to the front: 2030 is later than any generated time,
    // which lies in 2023 or 2024.
    sql(u"UPDATE Books SET lastTime = '2030-1-1-0:0:0' WHERE book_id = (SELECT MIN(book_id) FROM Books WHERE seriesId = ?)"_qs,
        {QString::number(g.series[3])});
    setting(u"sortMethod"_qs, u"readTime"_qs);
    setting(u"sortAscending"_qs, u"false"_qs);
    runTask(library().getBookList());
    const QStringList order = seriesNames();
    EXPECT_EQ(order.front(), u"北京"_qs);
    EXPECT_EQ(order.back(), u"Vol 10"_qs);
}

namespace {

// Every field of a book, for comparing two ways of making it.
QStringList bookFields(const Book& b)
{
    // A present text is put in quotes, so an empty text and a missing one give different results.
    const auto text = [](const std::optional<QString>& t) { return t ? u"'"_qs + *t + u"'"_qs : u"none"_qs; };
    const auto number = [](const auto& n) { return n ? QString::number(*n) : u"none"_qs; };
    return {QString::number(b.bookId), b.name, b.author, b.describe, QString::number(b.readPercent), b.lastRead,
            b.type, b.lastTime, QString::number(b.themeColorValue), b.md5, b.readStatus, b.finishedDate,
            QString::number(b.readTime), QString::number(b.seriesLevel), number(b.seriesIndex), b.setCover,
            b.joinTime, b.seriesId, number(b.subSeriesId), b.themeColor, b.syncStatus, QString::number(b.isPrivate),
            text(b.bookStyle), text(b.bookTextRules), b.filePassword, QString::number(b.rating), b.review,
            number(b.wordCount)};
}

} // namespace

// The listing reads the rows straight into books on the database's thread, and the
// recommendations share the listed books: both must give what the row maps of the same
// rows give, book for book and field for field, in the order the same shuffle gives them.
TEST_F(GeneratedLibraryTest, TheListingAndTheRecommendationsHoldTheBooksTheirRowMapsMake)
{
    generate(240);
    // Remainders of the id spread null and filled values, and both spellings of a colour, over the
    // rows. Book 12 gets readPercent 12, a review, rating 0.5, no word count, series index 6.0 and
    // the hexadecimal colour.
    sql(u"UPDATE Books SET describe = 'About ' || book_id || ' ' || name, md5 = hex(book_id * 7919),"
        " readPercent = book_id % 100, lastRead = CASE WHEN book_id % 4 THEN 'epubcfi(/6/' || book_id || ')' ELSE 'null' END,"
        " review = CASE WHEN book_id % 3 = 0 THEN 'good' ELSE '' END, rating = (book_id % 11) / 2.0,"
        " wordCount = CASE WHEN book_id % 4 = 0 THEN NULL ELSE book_id * 100 END,"
        " bookStyle = CASE WHEN book_id % 5 = 0 THEN '{\"size\":' || book_id || '}' ELSE NULL END,"
        " seriesIndex = CASE WHEN book_id % 6 = 0 THEN book_id / 2.0 ELSE NULL END,"
        " themeColor = CASE WHEN book_id % 2 THEN '4281545523' ELSE '0xFF336699' END,"
        " finishedDate = CASE WHEN book_id % 9 = 0 THEN '2024-5-' || (book_id % 28 + 1) ELSE '' END,"
        " readTime = book_id * 13, syncStatus = CASE WHEN book_id % 8 = 0 THEN 'both' ELSE 'local' END"_qs);
    library();
    const SqlRows stored = rows(u"SELECT * FROM Books WHERE state = 'default'"_qs);
    // Keyed by id, so the same expected fields serve the list, the recent books and the
    // recommendations, whatever their order.
    QHash<qint64, QStringList> expected;
    for (const QVariantMap& row : stored) {
        expected.insert(row[u"book_id"_qs].toLongLong(), bookFields(Book::fromMap(row)));
    }
    const auto expectStored = [&expected](const QList<Book>& books) {
        for (const Book& book : books) {
            // An id that is not in the table gives an empty list of fields, so an unexpected book
            // fails as well.
            EXPECT_EQ(bookFields(book), expected.value(book.bookId)) << book.bookId;
        }
    };
    struct Case {
        PrivacyState privacy;
        QSet<QString> formats;
    };
    for (const Case& c : {Case{privacyStates[0], {}}, Case{privacyStates[2], {}}, Case{privacyStates[1], {u"pdf"_qs}}}) {
        SCOPED_TRACE(testing::Message() << "privacy " << c.privacy.enabled << c.privacy.inPrivacyMode << " filter "
                                        << c.formats.size());
        setPrivacy(c.privacy);
        // Assigning the filter does not reload; it takes effect with the listing below.
        library().formatFilter = c.formats;
        for (bool refreshOnly : {false, true}) {
            // Loading shuffles the recommendations, which advances the generator, so the seed is
            // set again before each load.
            library().setRandomSeed(17);
            runTask(refreshOnly ? library().refreshBookList() : library().getBookList());
            expectStored(library().bookList());
            expectStored(library().recentReadBooks());
            // As the row maps choose and the same generator shuffles them.
            QList<QVariantMap> chosen = selectHomeRecommendationBooks(stored, u"book_id"_qs, u"seriesId"_qs);
            // std::shuffle draws according to the number of elements, not their type, so equal
            // seeds and lengths move the row maps and the books to the same places. The rows are
            // chosen from the whole table, so the stored recommendations are not narrowed by
            // privacy or the filter.
            QRandomGenerator random(17);
            std::shuffle(chosen.begin(), chosen.end(), random);
            QList<qint64> chosenIds;
            for (const QVariantMap& row : chosen) {
                chosenIds << row[u"book_id"_qs].toLongLong();
            }
            const QList<Book> recommended = library().recommendationBooks();
            EXPECT_EQ(ids(recommended), chosenIds);
            expectStored(recommended);
            library().refreshRandomRecommendations();
            expectStored(library().booksForHomeSection(HomeLibrarySection::randomRecommendations));
            QList<qint64> shuffled = ids(library().recommendationBooks());
            // Another shuffle may change the order but not the chosen books, so both sides are
            // sorted before they are compared.
            std::sort(shuffled.begin(), shuffled.end());
            std::sort(chosenIds.begin(), chosenIds.end());
            EXPECT_EQ(shuffled, chosenIds);
        }
    }
}

TEST_F(LibraryTest, LastReadComparesTimesNotTheirUnpaddedTexts)
{
    // As plain text "2024-10-1" would come before "2024-9-30", because "1" sorts before "9".
    const qint64 october = addBook({{u"name"_qs, u"October"_qs}, {u"lastTime"_qs, u"2024-10-1-9:0:0"_qs}});
    const qint64 september = addBook({{u"name"_qs, u"September"_qs}, {u"lastTime"_qs, u"2024-9-30-10:0:0"_qs}});
    const qint64 never = addBook({{u"name"_qs, u"Never"_qs}});
    setting(u"sortMethod"_qs, u"readTime"_qs);
    setting(u"sortAscending"_qs, u"true"_qs);
    library();
    EXPECT_EQ(ids(library().bookList()), QList<qint64>({never, september, october}));
    runTask(library().refreshBookList());
    EXPECT_EQ(ids(library().bookList()), QList<qint64>({never, september, october}));
    // The book that was not opened has no place in the recent list, though it comes first in the
    // ascending listing above.
    EXPECT_EQ(ids(library().recentReadBooks()), QList<qint64>({october, september}));
}

TEST_F(GeneratedLibraryTest, PrivacyShowsEitherThePrivateOrThePublicEntries)
{
    generate(120);
    // The generated series are all public, so a private one with a private book is needed to see
    // both kinds.
    const qint64 privateSeries = addSeries(u"hidden"_qs, true);
    addBook({{u"seriesId"_qs, QString::number(privateSeries)}, {u"isPrivate"_qs, 1}});
    struct Case {
        bool enabled;
        bool mode;
        int wantPrivate; // -1 both kinds
    };
    // With privacy off the mode makes no difference and both kinds appear. With it on, the mode
    // chooses the private or the public entries, not a mixture.
    for (const Case c : {Case{false, false, -1}, Case{false, true, -1}, Case{true, false, 0}, Case{true, true, 1}}) {
        SCOPED_TRACE(testing::Message() << "enabled " << c.enabled << " mode " << c.mode);
        main().setPrivacyEnabled(c.enabled);
        c.mode ? main().enterPrivacyMode() : main().exitPrivacyMode();
        runTask(library().getBookList());
        QSet<bool> seen;
        // Both lists feed one set, so a book of the wrong kind in either of them fails the
        // comparison.
        for (const QList<Book>* list : {&library().bookList(), &library().recentReadBooks()}) {
            for (const Book& book : *list) {
                seen.insert(book.isPrivate);
            }
        }
        QSet<bool> seenSeries;
        for (const QVariantMap& row : library().seriesList()) {
            seenSeries.insert(row[u"isPrivate"_qs].toInt() == 1);
        }
        if (c.wantPrivate < 0) {
            EXPECT_EQ(seen, QSet<bool>({true, false}));
            EXPECT_EQ(seenSeries, QSet<bool>({true, false}));
        } else {
            EXPECT_EQ(seen, QSet<bool>({c.wantPrivate == 1}));
            EXPECT_EQ(seenSeries, QSet<bool>({c.wantPrivate == 1}));
        }
    }
}

TEST_F(GeneratedLibraryTest, TheNewestBooksAndTheSectionCountsFollowPrivacyBeforeAReload)
{
    // Listed by name with privacy off, so the list holds both kinds and ids run out of
    // order; privacy then changes with no reload, as the view asks on its next rebuild.
    generate(120);
    setting(u"sortMethod"_qs, u"sort"_qs);
    library();
    // A copy, so the expected ids come from the one listing made while privacy was off.
    const QList<Book> listed = library().bookList();
    for (const PrivacyState& c : privacyStates) {
        setPrivacy(c);
        QList<qint64> newest;
        for (const Book& book : listed) {
            // Entries count when privacy is off or when their kind matches the mode.
            if (!c.enabled || book.isPrivate == c.inPrivacyMode) {
                newest << book.bookId;
            }
        }
        // The highest id is the book added last, so descending ids mean newest first.
        std::sort(newest.begin(), newest.end(), std::greater<>());
        EXPECT_EQ(library().homeSectionBookCount(HomeLibrarySection::recentlyAdded), newest.size());
        EXPECT_EQ(library().homeSectionBookCount(HomeLibrarySection::randomRecommendations),
                  library().booksForHomeSection(HomeLibrarySection::randomRecommendations).size());
        // A limit of 0 gives no books and 1000 gives as many as there are; mid() cuts the expected
        // list in the same way.
        for (const qsizetype limit : {qsizetype(0), qsizetype(1), qsizetype(7), qsizetype(1000)}) {
            SCOPED_TRACE(testing::Message() << "enabled " << c.enabled << " mode " << c.inPrivacyMode << " limit " << limit);
            EXPECT_EQ(ids(library().booksForHomeSection(HomeLibrarySection::recentlyAdded, limit)), newest.mid(0, limit));
        }
    }
}

TEST_F(LibraryTest, TheFilterKeepsMatchingBooksAndTheSeriesOfMatchingBooks)
{
    const qint64 kept = addSeries(u"kept"_qs);
    const qint64 dropped = addSeries(u"dropped"_qs);
    addSeries(u"empty"_qs);
    const qint64 comic = addBook({{u"name"_qs, u"comic"_qs}, {u"type"_qs, u"Comic"_qs}, {u"readStatus"_qs, u"read"_qs}});
    const qint64 upper = addBook({{u"name"_qs, u"upper"_qs}, {u"type"_qs, u"EPUB"_qs}});
    const qint64 lower = addBook({{u"name"_qs, u"lower"_qs}, {u"type"_qs, u"epub"_qs}, {u"readStatus"_qs, u"reading"_qs}});
    const qint64 pdf = addBook({{u"name"_qs, u"pdf"_qs}, {u"type"_qs, u"pdf"_qs}});
    // The one passing book of "kept" is private and hidden, yet its series stays.
    addBook({{u"type"_qs, u"Comic"_qs}, {u"seriesId"_qs, QString::number(kept)}, {u"isPrivate"_qs, 1}});
    addBook({{u"type"_qs, u"pdf"_qs}, {u"seriesId"_qs, QString::number(dropped)}});
    addTag(1, {comic});
    addTag(2, {pdf});
    main().setPrivacyEnabled(true);
    library();

    auto seriesNames = [this]() {
        QStringList out;
        for (const QVariantMap& row : library().seriesList()) {
            out << row[u"series_name"_qs].toString();
        }
        return out;
    };
    struct Case {
        QSet<QString> formats;
        QSet<QString> statuses;
        QSet<qint64> tags;
        QSet<QString> serverTags;
        QList<qint64> books;
        QStringList series;
    };
    // Formats match in any case, so "epub" finds both spellings. Different filters narrow each
    // other, while several tags in one set widen the choice: a book with tag 1 or tag 2 passes.
    // Server tags do not narrow these local books, yet they count as an active filter, and a
    // series without books drops out.
    const QList<Case> cases = {
        {{u"comic"_qs}, {}, {}, {}, {comic}, {u"kept"_qs}},
        {{u"epub"_qs}, {}, {}, {}, {upper, lower}, {}},
        {{u"epub"_qs}, {u"reading"_qs}, {}, {}, {lower}, {}},
        {{}, {}, {1, 2}, {}, {comic, pdf}, {}},
        {{}, {}, {}, {u"server"_qs}, {comic, upper, lower, pdf}, {u"kept"_qs, u"dropped"_qs}},
    };
    for (const Case& c : cases) {
        library().formatFilter = c.formats;
        library().readStatusFilter = c.statuses;
        library().tagIdFilter = c.tags;
        library().serverTagFilter = c.serverTags;
        EXPECT_TRUE(library().hasActiveFilter());
        runTask(library().getBookList());
        EXPECT_EQ(ids(library().bookList()), c.books);
        EXPECT_EQ(seriesNames(), c.series);
    }

    int notified = 0;
    // Connected before the filter is cleared, so the notice cannot be missed.
    QObject::connect(&library(), &BookRoomPageController::changed, [&notified]() { ++notified; });
    library().clearFilter();
    EXPECT_FALSE(library().hasActiveFilter());
    // clearFilter() starts the new listing itself and does not wait for it, so the loop turns
    // until the change arrives.
    while (notified == 0) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    // The four public loose books are back. The books in series are not in this list, and the
    // private one is hidden as well.
    EXPECT_EQ(library().bookList().size(), 4);
}

TEST_F(LibraryTest, AnEmptyLibraryStillNotifies)
{
    int notified = 0;
    // Made here instead of through library(), so the signal can be connected before the first load
    // has finished.
    auto* controller = ControllerRegistry::instance().put(std::make_unique<BookRoomPageController>());
    QObject::connect(controller, &BookRoomPageController::changed, [&notified]() { ++notified; });
    runAwait(controller->initialDataReady());
    EXPECT_TRUE(controller->bookList().isEmpty());
    EXPECT_TRUE(controller->seriesList().isEmpty());
    EXPECT_TRUE(controller->recentReadBooks().isEmpty());
    EXPECT_GE(notified, 1);
    EXPECT_EQ(controller->appPath(), documents());
}

TEST_F(LibraryTest, DamagedRowsAreSkippedAndLoggedWhileTheListsStayWhole)
{
    const qint64 good = addBook({{u"name"_qs, u"good"_qs}, {u"lastTime"_qs, u"2024-1-2-3:4:5"_qs}});
    // "blue" is no colour value and, in the next row, "yesterday" is no time, so neither row can
    // become a book.
    addBook({{u"name"_qs, u"bad colour"_qs}, {u"themeColor"_qs, u"blue"_qs}});
    addBook({{u"name"_qs, u"bad time"_qs}, {u"lastTime"_qs, u"yesterday"_qs}});
    const qint64 series = addSeries(u"series"_qs);
    addBook({{u"seriesId"_qs, QString::number(series)}});
    QStringList logged;
    // The sink writes to a local list, so it is removed again once the load is over.
    setDiagnosticsSink([&logged](const QString& line) { logged << line; });
    library();
    setDiagnosticsSink(nullptr);
    EXPECT_EQ(ids(library().bookList()), QList<qint64>({good}));
    EXPECT_EQ(ids(library().recentReadBooks()), QList<qint64>({good}));
    EXPECT_EQ(library().seriesList().size(), 1);
    // The two are the good loose book and the one book of the series.
    EXPECT_EQ(library().recommendationBooks().size(), 2);
    // Each damaged row is expected in the log, and it may appear more than once because several
    // lists are built.
    EXPECT_TRUE(logged.filter(u"Skipped book row"_qs).size() >= 2) << logged.join(u'\n').toStdString();
}

TEST_F(GeneratedLibraryTest, TheRecentListHoldsEveryOpenedBookNewestFirst)
{
    const Generated g = generate(100);
    library();
    const QList<Book>& recent = library().recentReadBooks();
    QList<qint64> recentIds = ids(recent);
    std::sort(recentIds.begin(), recentIds.end());
    // Opened books inside a series belong here too, unlike in the main list.
    EXPECT_EQ(recentIds, g.opened);
    const QMap<qint64, QString> times = lastTimes();
    for (qsizetype i = 1; i < recent.size(); ++i) {
        // Equal times are allowed next to each other.
        EXPECT_GE(paddedTime(times[recent[i - 1].bookId]).toLongLong(), paddedTime(times[recent[i].bookId]).toLongLong());
    }
    // The entries are the first ten of the recent list.
    EXPECT_EQ(ids(library().recentEntries()), ids(recent.mid(0, 10)));

    // The id is copied first, because recent refers to the controller's own list, which the
    // deletion changes.
    const qint64 removed = recent.front().bookId;
    runTask(library().deleteRecentReadBook(removed));
    EXPECT_FALSE(ids(library().recentReadBooks()).contains(removed));
    // Removing a book from the recent list leaves the book itself in the table.
    EXPECT_EQ(rows(u"SELECT COUNT(*) AS n FROM Books WHERE book_id = ?"_qs, {removed}).front()[u"n"_qs].toInt(), 1);
}

TEST_F(LibraryTest, ThreeOpenedBooksMakeThreeRecentEntries)
{
    for (int i = 0; i < 3; ++i) {
        addBook({{u"lastTime"_qs, QStringLiteral("2024-1-%1-0:0:0").arg(i + 1)}});
    }
    // Fewer than ten opened books are returned as they are, without filling up.
    EXPECT_EQ(library().recentEntries().size(), 3);
}

TEST_F(LibraryTest, RecommendationsTakeLooseBooksAndTheFirstBookOfEachSeries)
{
    const qint64 levels = addSeries(u"levels"_qs);
    const qint64 names = addSeries(u"names"_qs);
    const qint64 loose = addBook({{u"name"_qs, u"loose"_qs}});
    addBook({{u"name"_qs, u"a"_qs}, {u"seriesId"_qs, QString::number(levels)}, {u"seriesLevel"_qs, 0}});
    // Level 0 means no level: it is passed over for the lowest real one, so of the levels 0, 2 and
    // 1 the book with 1 is picked.
    addBook({{u"name"_qs, u"b"_qs}, {u"seriesId"_qs, QString::number(levels)}, {u"seriesLevel"_qs, 2}});
    const qint64 levelOne = addBook({{u"name"_qs, u"c"_qs}, {u"seriesId"_qs, QString::number(levels)}, {u"seriesLevel"_qs, 1}});
    addBook({{u"name"_qs, u"第10话"_qs}, {u"seriesId"_qs, QString::number(names)}});
    // Without levels the name decides, by number value, so 第2话 comes before 第10话. Of the two books
    // with the same name, the one added first is taken.
    const qint64 second = addBook({{u"name"_qs, u"第2话"_qs}, {u"seriesId"_qs, QString::number(names)}});
    addBook({{u"name"_qs, u"第2话"_qs}, {u"seriesId"_qs, QString::number(names)}});
    QList<qint64> picked = ids(library().recommendationBooks());
    std::sort(picked.begin(), picked.end());
    EXPECT_EQ(picked, QList<qint64>({loose, levelOne, second}));
}

TEST_F(LibraryTest, ShufflingRecommendationsAlwaysChangesTheFirstAndKeepsHiddenPlaces)
{
    for (int i = 0; i < 6; ++i) {
        // Odd numbers are private, so three books are visible in privacy mode and three public
        // ones are hidden.
        addBook({{u"name"_qs, QStringLiteral("b%1").arg(i)}, {u"isPrivate"_qs, i % 2}});
    }
    main().setPrivacyEnabled(true);
    main().enterPrivacyMode();
    library();
    // Records the position and id of each hidden book in the full list. Shuffling may move the
    // visible books among their own places only.
    auto hiddenPlaces = [this]() {
        QList<std::pair<int, qint64>> places;
        for (int i = 0; i < library().recommendationBooks().size(); ++i) {
            if (!library().recommendationBooks()[i].isPrivate) {
                places.append({i, library().recommendationBooks()[i].bookId});
            }
        }
        return places;
    };
    const auto hidden = hiddenPlaces();
    for (int round = 0; round < 20; ++round) {
        const QList<Book> before = library().booksForHomeSection(HomeLibrarySection::randomRecommendations);
        library().refreshRandomRecommendations();
        const QList<Book> after = library().booksForHomeSection(HomeLibrarySection::randomRecommendations);
        ASSERT_EQ(after.size(), 3);
        // A plain shuffle of three books would leave the first one in place about one time in
        // three, so twenty rounds would show it.
        EXPECT_NE(after.front().bookId, before.front().bookId);
        for (const Book& book : after) {
            EXPECT_TRUE(book.isPrivate);
        }
        EXPECT_EQ(hiddenPlaces(), hidden);
    }
}

TEST_F(LibraryTest, OneVisibleRecommendationIsNeverShuffled)
{
    addBook();
    library();
    int notified = 0;
    // Connected after the first load, so that a notice can come from the shuffle alone.
    QObject::connect(&library(), &BookRoomPageController::changed, [&notified]() { ++notified; });
    library().refreshRandomRecommendations();
    EXPECT_EQ(notified, 0);
}

TEST_F(LibraryTest, HomeSectionsListTheirBooks)
{
    const qint64 first = addBook({{u"name"_qs, u"b"_qs}});
    const qint64 second = addBook({{u"name"_qs, u"a"_qs}});
    setting(u"sortMethod"_qs, u"sort"_qs);
    library();
    // The same order has two reasons: here "a" sorts before "b", and in the next section the book
    // added last comes first.
    EXPECT_EQ(ids(library().booksForHomeSection(HomeLibrarySection::books)), QList<qint64>({second, first}));
    EXPECT_EQ(ids(library().booksForHomeSection(HomeLibrarySection::recentlyAdded)), QList<qint64>({second, first}));
    EXPECT_EQ(library().booksForHomeSection(HomeLibrarySection::randomRecommendations).size(), 2);
    // These two sections do not consist of books, so asking for their books is an error and not an
    // empty list.
    EXPECT_THROW(library().booksForHomeSection(HomeLibrarySection::series), ArgumentError);
    EXPECT_THROW(library().booksForHomeSection(HomeLibrarySection::readingLists), ArgumentError);
}

TEST_F(LibraryTest, ImageKeysStayUntilTheCoverChanges)
{
    const qint64 book = addBook();
    const qint64 series = addSeries(u"s"_qs);
    // The book is made the cover of its series, so a new cover for the book must change the series
    // key as well.
    sql(u"UPDATE Series SET cover_id = ? WHERE series_id = ?"_qs, {book, series});
    sql(u"UPDATE Books SET seriesId = ? WHERE book_id = ?"_qs, {QString::number(series), book});
    library();
    const QString bookKey = library().imageKeyForBook(book);
    const QString seriesKey = library().imageKeyForSeries(series);
    EXPECT_EQ(library().imageKeyForBook(book), bookKey);
    // An empty list of ids changes no key.
    library().updateImage({});
    EXPECT_EQ(library().imageKeyForBook(book), bookKey);
    // The same id given twice must be accepted and still lead to new keys.
    library().updateImage({book, book});
    EXPECT_NE(library().imageKeyForBook(book), bookKey);
    EXPECT_NE(library().imageKeyForSeries(series), seriesKey);
}

TEST(BookDescription, HtmlBecomesLinesOfPlainText)
{
    // Paragraphs and other blocks are parted by an empty line, a br gives a single line break, and
    // table cells run together. Comments are dropped, and empty lines and spaces at the ends are
    // cut, so empty paragraphs leave nothing behind.
    const std::vector<std::pair<QString, QString>> cases = {
        {u"<p>One</p><p>Two</p>"_qs, u"One\n\nTwo"_qs},
        {u"a<br>b"_qs, u"a\nb"_qs},
        {u"<html><body><div>x  </div>\t<ul><li>1</li><li>2</li></ul></body></html>"_qs, u"x\n\n1\n\n2"_qs},
        {u"<table><tr><td>a</td><td>b</td></tr></table>"_qs, u"ab"_qs},
        {u"plain <b>bold</b><!-- note --> text  "_qs, u"plain bold text"_qs},
        {u"<p></p><p></p><p>only</p><br><br>"_qs, u"only"_qs},
        {QString(), QString()},
    };
    for (const auto& [html, text] : cases) {
        EXPECT_EQ(BookRoomPageController::extractTextWithNewlines(html), text) << html.toStdString();
    }
}

TEST(BookDescription, DeepNestingNeitherOverflowsNorLosesTheText)
{
    // Going down one call per level through 50000 nested elements could exhaust the stack, so the
    // walk has to manage this depth and still reach the innermost text.
    const QString html = u"<div>"_qs.repeated(50000) + u"deep"_qs + u"</div>"_qs.repeated(50000);
    EXPECT_TRUE(BookRoomPageController::extractTextWithNewlines(html).contains(u"deep"_qs));
}
