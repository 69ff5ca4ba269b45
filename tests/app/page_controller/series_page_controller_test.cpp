/*
 * Runs SeriesPageController against the library fixture's database and checks which books,
 * sub-series, sort and recent book it ends up showing. The helpers write series, sub-series and
 * books as rows and hand back their ids; open() then builds a controller and waits for its first
 * load, after which the tests read the controller's public lists. Rows, settings, filters and the
 * privacy mode have to be in place before open(), because a change made behind the controller
 * shows only after another load. Changes made through the controller are checked from the other
 * side, by reading the stored row back with SQL.
 */
#include "tests/app/page_controller/library_test_support.h"

#include "app/page_controller/series_page_controller.h"
#include "platform/tarvo_error.h"
#include "tests/support/async_test.h"

namespace {

class SeriesPageControllerTest : public LibraryTest {
protected:
    // The description is built from the name, so sub-series "B" is described as "B notes"; the
    // description() check relies on that. The two sort arguments are empty by default, which
    // stands for a sub-series without a sort of its own.
    qint64 addSubSeries(qint64 seriesId, const QString& name, int sortOrder, bool isDefault = false,
                        const QString& sortMethod = {}, const QString& sortAscending = {})
    {
        sql(u"INSERT INTO SubSeries (series_id, name, description, cover_id, is_default, sort_order, sort_method, "
            u"sort_ascending) VALUES (?, ?, ?, 0, ?, ?, ?, ?)"_qs,
            {seriesId, name, name + u" notes"_qs, isDefault ? 1 : 0, sortOrder, sortMethod, sortAscending});
        // last_insert_rowid() answers for the latest insert on its connection, so this query has
        // to follow the INSERT directly; another insert between the two would hand back a
        // different row's id.
        return rows(u"SELECT last_insert_rowid() AS id"_qs).front()[u"id"_qs].toLongLong();
    }

    // The map is taken by value and the four fixed keys are inserted last, so they replace entries
    // of the same name in it. Callers use it for further columns such as lastTime, readStatus or
    // isPrivate.
    qint64 addMember(qint64 seriesId, std::optional<qint64> subSeriesId, const QString& name, int level = 0,
                     QVariantMap more = {})
    {
        more.insert(u"name"_qs, name);
        more.insert(u"seriesId"_qs, QString::number(seriesId));
        // A book without a sub-series gets a null value here, not 0, so it belongs to the series
        // alone.
        more.insert(u"sub_series_id"_qs, subSeriesId ? QVariant(*subSeriesId) : QVariant());
        more.insert(u"seriesLevel"_qs, level);
        return addBook(more);
    }

    // Returns only after firstLoad() has ended, so the lists can be read at once. By default the
    // library filter is on, no sub-series is asked for and no list of visible ids is given.
    std::unique_ptr<SeriesPageController> open(qint64 seriesId, bool useFilter = true,
                                               std::optional<qint64> initial = std::nullopt,
                                               std::optional<QList<qint64>> visible = std::nullopt)
    {
        auto controller = std::make_unique<SeriesPageController>(seriesId, useFilter, initial, visible);
        runAwait(controller->firstLoad());
        return controller;
    }
};

TEST_F(SeriesPageControllerTest, ChoosesTheFirstReadableSubSeriesUnlessAReadableOneWasAsked)
{
    // Series "full": both sub-series have books. "gap": the first sub-series is empty.
    // "empty": sub-series without books. "flat": no sub-series at all.
    const qint64 full = addSeries(u"full"_qs);
    // Sort order 0 puts A ahead of B, so A is the expected choice when nothing is asked for and
    // both have books.
    const qint64 fullA = addSubSeries(full, u"A"_qs, 0, true);
    const qint64 fullB = addSubSeries(full, u"B"_qs, 1);
    addMember(full, fullA, u"a1"_qs);
    addMember(full, fullB, u"b1"_qs);
    const qint64 gap = addSeries(u"gap"_qs);
    const qint64 gapA = addSubSeries(gap, u"A"_qs, 0, true);
    const qint64 gapB = addSubSeries(gap, u"B"_qs, 1);
    addMember(gap, gapB, u"b1"_qs);
    const qint64 empty = addSeries(u"empty"_qs);
    const qint64 emptyA = addSubSeries(empty, u"A"_qs, 0, true);
    addSubSeries(empty, u"B"_qs, 1);
    const qint64 flat = addSeries(u"flat"_qs);
    addMember(flat, std::nullopt, u"x"_qs);
    addMember(flat, std::nullopt, u"y"_qs);

    struct Case {
        const char* label;
        qint64 series;
        std::optional<qint64> initial;
        std::optional<qint64> selected;
        QStringList books;
    };
    // Each row gives the sub-series asked for and the one expected. In "asked without books" gapA
    // is asked for but holds nothing, so the choice falls to gapB; in "no sub-series has books"
    // there is nothing better, so the first one, emptyA, stays selected with an empty list.
    const Case cases[] = {
        {"asked readable", full, fullB, fullB, {u"b1"_qs}},
        {"none asked", full, std::nullopt, fullA, {u"a1"_qs}},
        {"asked without books", gap, gapA, gapB, {u"b1"_qs}},
        {"no sub-series has books", empty, std::nullopt, emptyA, {}},
        {"no sub-series", flat, std::nullopt, std::nullopt, {u"x"_qs, u"y"_qs}},
    };
    for (const Case& c : cases) {
        auto controller = open(c.series, true, c.initial);
        EXPECT_EQ(controller->selectedSubSeriesId, c.selected) << c.label;
        EXPECT_EQ(names(controller->visibleBooks), c.books) << c.label;
    }

    auto gapController = open(gap);
    // The generation is taken before the refused choice and compared after it: an equal number
    // shows that selectSubSeries() turned gapA down without starting a load.
    const int generation = gapController->loadGeneration();
    runTask(gapController->selectSubSeries(gapA));
    EXPECT_EQ(gapController->selectedSubSeriesId, gapB) << "a sub-series without books cannot be chosen";
    EXPECT_EQ(gapController->loadGeneration(), generation);
    EXPECT_EQ(gapController->readableSubSeries().size(), 1);
    EXPECT_EQ(gapController->subSeriesBookCounts.value(gapA), 0);
    EXPECT_EQ(gapController->description(), u"B notes"_qs);
}

TEST_F(SeriesPageControllerTest, PlacedBooksLeadByLevelThenTheSeriesOrTheLibrarySort)
{
    // The library sorts by name downwards while the series and sub-series sorts in the table go
    // upwards. Books of level 0 therefore come out as e, d, c under the library's sort and as c,
    // d, e under an own sort, which tells the two apart.
    setting(u"sortMethod"_qs, u"sort"_qs);
    setting(u"sortAscending"_qs, u"false"_qs);
    struct Case {
        const char* label;
        QString seriesMethod;
        QString seriesAscending;
        bool withSubSeries;
        QString subMethod;
        QStringList order;
    };
    // Levels: "second" 2, "first" 1; the others 0. Names sort c < d < e.
    const Case cases[] = {
        {"series sort", u"sort"_qs, u"true"_qs, false, {}, {u"first"_qs, u"second"_qs, u"c"_qs, u"d"_qs, u"e"_qs}},
        {"library sort", {}, {}, false, {}, {u"first"_qs, u"second"_qs, u"e"_qs, u"d"_qs, u"c"_qs}},
        {"sub-series without a sort follows the library", u"sort"_qs, u"true"_qs, true, {},
         {u"first"_qs, u"second"_qs, u"e"_qs, u"d"_qs, u"c"_qs}},
        {"sub-series sort", {}, {}, true, u"sort"_qs, {u"first"_qs, u"second"_qs, u"c"_qs, u"d"_qs, u"e"_qs}},
    };
    // Numbers the series names, s0 to s3, so each case works on a series of its own.
    int n = 0;
    for (const Case& c : cases) {
        const qint64 series = addSeries(u"s%1"_qs.arg(n++));
        sql(u"UPDATE Series SET sort_method = ?, sort_ascending = ? WHERE series_id = ?"_qs,
            {c.seriesMethod, c.seriesAscending, series});
        std::optional<qint64> sub;
        if (c.withSubSeries) {
            // The direction is "true" even where the method is empty. The third case still expects
            // the library's downward order, so a direction without a method does not count as a
            // sort of its own.
            sub = addSubSeries(series, u"main"_qs, 0, true, c.subMethod, u"true"_qs);
        }
        // Inserted in an order that matches none of the expected ones, so a list left in insertion
        // order fails each case.
        for (const QString& name : {u"d"_qs, u"second"_qs, u"c"_qs, u"first"_qs, u"e"_qs}) {
            addMember(series, sub, name, name == u"second"_qs ? 2 : (name == u"first"_qs ? 1 : 0));
        }
        auto controller = open(series);
        EXPECT_EQ(names(controller->subSeriesBooks), c.order) << c.label;
        // Only the level on show counts: in the third case the series has a sort but the
        // sub-series has none, and hasCustomSort() has to be false.
        EXPECT_EQ(controller->hasCustomSort(), !(c.withSubSeries ? c.subMethod : c.seriesMethod).isEmpty()) << c.label;
    }
}

TEST_F(SeriesPageControllerTest, RecentBookIsTheLatestOpenedAndNeverAnUnopenedOne)
{
    // The key is the time written as one number, year first and each later part padded to two
    // digits: 2024-3-7-9:5:0 becomes 20240307090500. Padded and unpadded texts of the same moment
    // thus compare equal.
    struct TimeCase {
        QString text;
        qint64 key;
    };
    // The last three texts lack the time, lack the seconds or have a year that is no number. Each
    // gives the key 0, which is lower than the key of a real time.
    const TimeCase times[] = {{u"2024-3-7-9:5:0"_qs, 20240307090500}, {u"2024-03-07-09:05:00"_qs, 20240307090500},
                              {u"2024-1-1"_qs, 0}, {u"2024-1-1-8:0"_qs, 0}, {u"x-1-1-8:0:0"_qs, 0}};
    for (const TimeCase& t : times) {
        EXPECT_EQ(SeriesPageController::parseLastTime(t.text), t.key) << t.text.toStdString();
    }

    const qint64 series = addSeries(u"s"_qs);
    // A book that was not opened yet carries "000000" as its time; it must not be offered as the
    // recent one.
    addMember(series, std::nullopt, u"never"_qs, 0, {{u"lastTime"_qs, u"000000"_qs}});
    // September against October is the pair that a comparison of plain text gets wrong:
    // "2024-9-30" sorts after "2024-10-1" because 9 is greater than 1, while the number keys order
    // them by date.
    addMember(series, std::nullopt, u"september"_qs, 0, {{u"lastTime"_qs, u"2024-9-30-23:59:59"_qs}});
    addMember(series, std::nullopt, u"october"_qs, 0, {{u"lastTime"_qs, u"2024-10-1-8:0:0"_qs}});
    auto controller = open(series);
    ASSERT_TRUE(controller->recentReadBook.has_value());
    EXPECT_EQ(controller->recentReadBook->name, u"october"_qs);

    const qint64 unopened = addSeries(u"unopened"_qs);
    addMember(unopened, std::nullopt, u"a"_qs, 0, {{u"lastTime"_qs, u"000000"_qs}});
    EXPECT_FALSE(open(unopened)->recentReadBook.has_value());
}

TEST_F(SeriesPageControllerTest, LibraryFilterNarrowsOnlyTheOrdinaryModeAndVisibleIdsTheTagMode)
{
    const qint64 series = addSeries(u"s"_qs);
    const qint64 read = addMember(series, std::nullopt, u"read"_qs, 0, {{u"readStatus"_qs, u"read"_qs}});
    const qint64 unread = addMember(series, std::nullopt, u"unread"_qs, 0, {{u"readStatus"_qs, u"unread"_qs}});
    const qint64 tagged = addMember(series, std::nullopt, u"tagged"_qs, 0, {{u"readStatus"_qs, u"read"_qs}});
    // Tag 9 goes to one read and one unread book. With the status filter alone "read" and "tagged"
    // remain; with the tag filter added only "tagged" meets both, since "unread" fails the status
    // and "read" has no tag.
    addTag(9, {tagged, unread});
    library().readStatusFilter = {u"read"_qs};

    EXPECT_EQ(names(open(series)->visibleBooks), (QStringList{u"read"_qs, u"tagged"_qs}));
    library().tagIdFilter = {9};
    EXPECT_EQ(names(open(series)->visibleBooks), QStringList{u"tagged"_qs}) << "status and tag together";

    // The filters set above stay in place here. "unread" is shown although the status filter
    // excludes it, and "tagged" is left out only because its id is not in the given list;
    // subSeriesBooks still holds all three.
    auto tagMode = open(series, false, std::nullopt, QList<qint64>{read, unread});
    EXPECT_EQ(names(tagMode->visibleBooks), (QStringList{u"read"_qs, u"unread"_qs})) << "tag mode ignores the filter";
    EXPECT_EQ(tagMode->subSeriesBooks.size(), 3);
    tagMode->removeVisibleBookId(read);
    EXPECT_EQ(tagMode->visibleBooks.size(), 2) << "nothing changes before the next load";
    // The shortened id list takes effect in this load, not in removeVisibleBookId() itself.
    runTask(tagMode->updateData());
    EXPECT_EQ(names(tagMode->visibleBooks), QStringList{u"unread"_qs});
}

TEST_F(SeriesPageControllerTest, PrivateBooksFollowThePrivacyModeEvenInAPublicSeries)
{
    const qint64 series = addSeries(u"public"_qs);
    addMember(series, std::nullopt, u"open"_qs, 0, {{u"lastTime"_qs, u"2024-1-1-1:0:0"_qs}});
    // The private book was opened later, in May against January, so it is the recent one whenever
    // it may be shown and the public book takes over when it may not.
    addMember(series, std::nullopt, u"hidden"_qs, 0, {{u"isPrivate"_qs, 1}, {u"lastTime"_qs, u"2024-5-1-1:0:0"_qs}});
    // One row for each of the three privacy states, in the order of privacyStates: both books, the
    // public one only, the private one only. The last name of a row is also the recent book
    // expected for that state.
    const QStringList shown[] = {{u"open"_qs, u"hidden"_qs}, {u"open"_qs}, {u"hidden"_qs}};
    for (int i = 0; i < 3; ++i) {
        setPrivacy(privacyStates[i]);
        auto controller = open(series);
        EXPECT_EQ(names(controller->allBooks), shown[i]) << i;
        EXPECT_EQ(names(controller->visibleBooks), shown[i]) << i;
        ASSERT_TRUE(controller->recentReadBook.has_value());
        EXPECT_EQ(controller->recentReadBook->name, shown[i].back()) << "the recent book is never a hidden one";
    }
}

TEST_F(SeriesPageControllerTest, SortChangesAreStoredInTheSeriesOrTheShownSubSeries)
{
    const qint64 plain = addSeries(u"plain"_qs);
    addMember(plain, std::nullopt, u"b"_qs);
    addMember(plain, std::nullopt, u"a"_qs);
    auto controller = open(plain);
    runTask(controller->setSeriesSortMethod(u"sort"_qs, u"true"_qs));
    EXPECT_EQ(rows(u"SELECT sort_method, sort_ascending FROM Series WHERE series_id = ?"_qs, {plain}).front(),
              (QVariantMap{{u"sort_method"_qs, u"sort"_qs}, {u"sort_ascending"_qs, u"true"_qs}}));
    // The books were added as b, a. They are in the new order without a call to updateData() from
    // the test, so setting the sort also renews the lists.
    EXPECT_EQ(names(controller->visibleBooks), (QStringList{u"a"_qs, u"b"_qs}));
    runTask(controller->resetToFollowLibrary());
    EXPECT_EQ(rows(u"SELECT sort_method FROM Series WHERE series_id = ?"_qs, {plain}).front()[u"sort_method"_qs], QString());
    EXPECT_FALSE(controller->hasCustomSort());

    const qint64 grouped = addSeries(u"grouped"_qs);
    const qint64 sub = addSubSeries(grouped, u"main"_qs, 0, true);
    addMember(grouped, sub, u"a"_qs);
    auto subController = open(grouped);
    runTask(subController->setSeriesSortMethod(u"author"_qs, u"false"_qs));
    // With a sub-series on show the method goes into its row and the series row keeps an empty
    // one; both are read, since a write to the two tables at once would otherwise pass.
    EXPECT_EQ(rows(u"SELECT sort_method FROM SubSeries WHERE sub_series_id = ?"_qs, {sub}).front()[u"sort_method"_qs],
              u"author"_qs);
    EXPECT_EQ(rows(u"SELECT sort_method FROM Series WHERE series_id = ?"_qs, {grouped}).front()[u"sort_method"_qs],
              QString());
    EXPECT_EQ(subController->sortMethod(), u"author"_qs);

    // Takes the row away behind the controller, which still has the sub-series selected. Saving a
    // sort then has no row to go to and must raise an error instead of passing unnoticed.
    sql(u"DELETE FROM SubSeries WHERE sub_series_id = ?"_qs, {sub});
    try {
        runTask(subController->setSeriesSortMethod(u"sort"_qs, u"true"_qs));
        // Reached only if nothing was thrown. The try block is used in place of EXPECT_THROW so
        // that the message can be checked as well as the type.
        ADD_FAILURE() << "a removed sub-series cannot keep a sort";
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(), u"Sub-series no longer exists"_qs);
    }
}

TEST_F(SeriesPageControllerTest, OnlyTheLatestOfOverlappingLoadsApplies)
{
    const qint64 series = addSeries(u"s"_qs);
    addMember(series, std::nullopt, u"a"_qs);
    auto controller = open(series);
    int notified = 0;
    // Connected after open(), so the signal of the first load is not counted.
    QObject::connect(controller.get(), &SeriesPageController::changed, [&notified]() { ++notified; });
    // Both loads are started before either is waited for, so the second one overtakes the first
    // while it is still under way. Awaiting the first before starting the second would give two
    // notifications.
    auto first = controller->updateData();
    auto second = controller->updateData();
    runTask(std::move(first));
    runTask(std::move(second));
    EXPECT_EQ(notified, 1) << "the overtaken load notifies nobody";
    EXPECT_EQ(names(controller->visibleBooks), QStringList{u"a"_qs});
}

TEST_F(SeriesPageControllerTest, ASeriesDeletedElsewhereEmptiesTheListsButKeepsItsName)
{
    const qint64 series = addSeries(u"gone"_qs);
    const qint64 sub = addSubSeries(series, u"main"_qs, 0, true);
    addMember(series, sub, u"a"_qs, 0, {{u"lastTime"_qs, u"2024-1-1-1:0:0"_qs}});
    auto controller = open(series);
    // Makes sure there was something to empty; otherwise the checks after the reload would hold
    // for a controller that never loaded a book.
    ASSERT_EQ(controller->allBooks.size(), 1);
    sql(u"DELETE FROM Series WHERE series_id = ?"_qs, {series});
    runTask(controller->updateData());
    EXPECT_TRUE(controller->allBooks.isEmpty());
    EXPECT_TRUE(controller->visibleBooks.isEmpty());
    EXPECT_TRUE(controller->subSeries.isEmpty());
    EXPECT_FALSE(controller->selectedSubSeriesId.has_value());
    EXPECT_FALSE(controller->recentReadBook.has_value());
    // With its row gone there is nothing to read the series from, so the controller keeps the data
    // of the last load and the page still has a title.
    EXPECT_EQ(controller->series.seriesName, u"gone"_qs);
}

} // namespace
