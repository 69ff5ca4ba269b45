/*
 * Shows a ReaderSearchPage on its own and checks its idle, stored, finished and empty states,
 * together with what it tells its owner. The fixture's make() wires every callback to a recorder:
 * keywords go to queries, result counts to reported, and chosen rows and jumps to steps. Tests
 * type into the field or pick a row, let the event loop run where work is deferred, and compare
 * the recorders with the visible texts.
 */
#include "app/user_widget/read_widget/reader_search_page.h"
#include "app/user_widget/settings/capsule_search_box.h"
#include "tests/app/user_widget/user_widget_test_support.h"
#include "tests/support/keep_screenshot.h"
#include "tests/support/text_literal.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QToolButton>

namespace {

// Wraps flat results in the grouped form that earlierResults takes: one map with a label and its
// results under subitems.
QVariantMap group(const QList<QVariantMap>& results)
{
    QVariantList items;
    for (const QVariantMap& result : results) {
        items.append(result);
    }
    return {{lit("label"), QString()}, {lit("subitems"), items}};
}

// The search page without a session: what it shows in each state and what it tells the
// reading page. The streaming itself runs over a real book in the reading page's tests.
class ReaderSearchPageTest : public MainPageTest {
protected:
    // The sheet is a child of page, which deletes it unless a test does so earlier. Without
    // results earlierResults keeps its default, so the sheet opens with no stored search.
    ReaderSearchPage* make(QString query = {}, QList<QVariantMap> results = {})
    {
        ReaderSearchPage::Config config;
        config.query = std::move(query);
        if (!results.isEmpty()) {
            config.earlierResults = {group(results)};
        }
        config.onQuery = [this](const QString& q) { queries.append(q); };
        config.onResults = [this](const QList<QVariantMap>& r) { reported.append(r.size()); };
        // The lambda only starts a static coroutine. Its arguments are copied into the coroutine
        // frame, whereas the captures of a lambda that was itself a coroutine would live only as
        // long as the lambda object.
        config.onChosen = [this](int index, QString location) { return chosenRun(this, index, location); };
        config.jump = [this](QString location) { return jumpRun(this, location); };
        auto* sheet = new ReaderSearchPage(std::move(config), page.get());
        sheet->resize(480, 520);
        sheet->show();
        drainEvents();
        return sheet;
    }
    static QCoro::Task<> chosenRun(ReaderSearchPageTest* test, int index, QString location)
    {
        test->steps.append(lit("chosen %1 %2").arg(index).arg(location));
        co_return;
    }
    static QCoro::Task<> jumpRun(ReaderSearchPageTest* test, QString location)
    {
        test->steps.append(lit("jump ") + location);
        co_return;
    }

    QStringList queries;
    // Only the size of each reported list is kept; a 0 records that the results were cleared.
    QList<qsizetype> reported;
    // Choices and jumps share one list so that their order can be checked.
    QStringList steps;
};

TEST_F(ReaderSearchPageTest, TheExcerptSplitsAtTheHitOrKeepsThePreviewWholeWithoutAnOffset)
{
    // Offset 4 with length 7 cuts "the lantern glowed" into "the ", "lantern" and " glowed". A hit
    // at either end leaves that side empty, and offset -1 puts the whole preview into pre.
    const struct {
        int offset;
        int length;
        const char* pre;
        const char* match;
        const char* post;
    } cases[] = {
        {4, 7, "the ", "lantern", " glowed"},
        {0, 3, "", "the", " lantern glowed"},
        {12, 6, "the lantern ", "glowed", ""},
        {-1, 3, "the lantern glowed", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        const QVariantMap result = ReaderSearchPage::resultOf(lit("loc"), lit("the lantern glowed"), c.offset, c.length);
        EXPECT_EQ(result.value(lit("cfi")).toString(), lit("loc"));
        const QVariantMap excerpt = result.value(lit("excerpt")).toMap();
        EXPECT_EQ(excerpt.value(lit("pre")).toString(), lit(c.pre));
        EXPECT_EQ(excerpt.value(lit("match")).toString(), lit(c.match));
        EXPECT_EQ(excerpt.value(lit("post")).toString(), lit(c.post));
    }
}

TEST_F(ReaderSearchPageTest, ItOpensIdleOrOnTheStoredSearchAndAnEmptiedBoxReturnsToIdle)
{
    ReaderSearchPage* idle = make();
    EXPECT_EQ(idle->statusText(), lit("Enter keyword and press Enter to search"));
    EXPECT_EQ(idle->field()->placeholderText(), lit("Enter keyword and press Enter to search"));
    EXPECT_TRUE(idle->field()->hasFocus());
    EXPECT_FALSE(idle->searchBox()->clearButton()->isVisibleTo(idle)) << "no clear icon without text";
    // A keyword of white space only is ignored.
    QTest::keyClicks(idle->field(), lit("   "));
    // Return on blanks must neither start a search nor tell the owner about a keyword.
    QTest::keyClick(idle->field(), Qt::Key_Return);
    EXPECT_FALSE(idle->isSearching());
    EXPECT_TRUE(queries.isEmpty());
    // Deleting a child also takes it out of its parent's list, so page will not delete it again.
    delete idle;

    const QList<QVariantMap> stored = {
        ReaderSearchPage::resultOf(lit("a"), lit("one lantern here, and a long tail of words after it so that the row "
                                                 "has to wrap over more lines than it may show in the list"),
                                   4, 7),
        ReaderSearchPage::resultOf(lit("b"), lit("lantern first"), 0, 7),
    };
    ReaderSearchPage* again = make(lit("lantern"), stored);
    EXPECT_EQ(again->field()->text(), lit("lantern"));
    EXPECT_TRUE(again->searchBox()->clearButton()->isVisibleTo(again));
    // The page hands the stored group back as the flat list it was built from.
    EXPECT_EQ(again->results(), stored);
    EXPECT_EQ(again->list()->count(), 2);
    EXPECT_EQ(again->statusText(), lit("2 results found"));
    EXPECT_TRUE(queries.isEmpty()) << "reopening does not search again";
    // The second row is a single line and serves as the measure: more than two and less than four
    // of its heights means the long excerpt takes three lines.
    const int wrapped = again->list()->visualItemRect(again->list()->item(0)).height();
    const int single = again->list()->visualItemRect(again->list()->item(1)).height();
    EXPECT_GT(wrapped, single * 2) << "a long excerpt wraps";
    EXPECT_LT(wrapped, single * 4) << "to three lines at most";
    keepScreenshot(*again, lit("reader-search-page-results"));

    // The clear icon empties the box, the page's stored search and the list.
    again->searchBox()->clearButton()->click();
    drainEvents();
    EXPECT_TRUE(again->field()->text().isEmpty());
    // One click gives exactly one query with no text and one report of zero results.
    EXPECT_EQ(queries, QStringList{QString()});
    EXPECT_EQ(reported, QList<qsizetype>{0});
    EXPECT_EQ(again->list()->count(), 0);
    EXPECT_EQ(again->statusText(), lit("Enter keyword and press Enter to search"));
}

TEST_F(ReaderSearchPageTest, ASubmittedSearchWithoutHitsEndsInTheEmptyState)
{
    ReaderSearchPage* sheet = make();
    QTest::keyClicks(sheet->field(), lit("  qqzz "));
    QTest::keyClick(sheet->field(), Qt::Key_Return);
    // The owner hears of the keyword at once, before the search has finished.
    EXPECT_EQ(queries, QStringList{lit("qqzz")}) << "the trimmed keyword";
    ASSERT_TRUE(processEventsUntil([sheet] { return !sheet->isSearching(); }));
    EXPECT_EQ(sheet->statusText(), lit("No Search Result"));
    // Finding nothing is a result of its own and not an error.
    EXPECT_TRUE(sheet->errorText().isEmpty());

    // Typing the box empty stops it like the clear icon.
    sheet->field()->selectAll();
    QTest::keyClick(sheet->field(), Qt::Key_Backspace);
    // The inner parentheses keep the commas of the braced list from splitting the macro's
    // arguments.
    EXPECT_EQ(queries, (QStringList{lit("qqzz"), QString()}));
    EXPECT_EQ(sheet->statusText(), lit("Enter keyword and press Enter to search"));
}

TEST_F(ReaderSearchPageTest, ARowChoosesTheFirstResultAtItsPlaceThenJumps)
{
    const QList<QVariantMap> stored = {
        ReaderSearchPage::resultOf(lit("x"), lit("lantern and lantern"), 0, 7),
        ReaderSearchPage::resultOf(lit("x"), lit("lantern and lantern"), 12, 7),
        ReaderSearchPage::resultOf(lit("y"), lit("a lantern"), 2, 7),
    };
    ReaderSearchPage* sheet = make(lit("lantern"), stored);
    // Rows 0 and 1 both lie at "x". Activating row 1 therefore reports index 0, the first result
    // at that place, while the third row has "y" to itself and keeps index 2.
    sheet->list()->itemActivated(sheet->list()->item(1));
    drainEvents();
    // The owner learns of the choice before the jump starts.
    EXPECT_EQ(steps, (QStringList{lit("chosen 0 x"), lit("jump x")}));
    steps.clear();
    sheet->choose(2);
    drainEvents();
    EXPECT_EQ(steps, (QStringList{lit("chosen 2 y"), lit("jump y")}));
}

} // namespace
