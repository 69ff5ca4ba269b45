/*
 * Checks that a layout of five sections survives being stored as JSON text and falls back to
 * usable values when that text is damaged. decode takes order and settings from the text, adds the
 * sections it lacks and forces numbers into range; encode writes the layout out again. copyWith
 * keeps the same limits for changes made in code, and fromSections takes a complete list or none
 * of it. visibleCount turns a section's settings into the number of items to show.
 */
#include "app/model/home_library_layout.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

QStringList order(const HomeLibraryLayout& layout)
{
    QStringList names;
    for (const HomeSectionSettings& entry : layout.sections()) {
        names.append(homeLibrarySectionName(entry.section));
    }
    return names;
}

} // namespace

TEST(HomeLibraryLayoutTest, DecodesOrderFromStoredText)
{
    const QStringList canonical = {"readingLists", "series", "books", "randomRecommendations", "recentlyAdded"};
    struct Case {
        const char* name;
        std::optional<QString> text;
        QStringList expected;
    };
    // Missing sections are placed by rule. randomRecommendations and recentlyAdded go right after
    // books, and the others go to the end in canonical order. So books, series becomes books,
    // randomRecommendations, recentlyAdded, series, readingLists. When an id is repeated, its
    // first place counts.
    const Case cases[] = {
        {"nothing stored", std::nullopt, canonical},
        {"empty array", QStringLiteral("[]"), canonical},
        {"optional sections follow books", QStringLiteral(R"([{"id":"books"},{"id":"series"}])"),
         {"books", "randomRecommendations", "recentlyAdded", "series", "readingLists"}},
        {"unknown id and repeats ignored",
         QStringLiteral(R"([{"id":"recentlyAdded"},{"id":"nope"},{"id":"recentlyAdded","visible":false},{"id":"books"}])"),
         {"recentlyAdded", "books", "randomRecommendations", "readingLists", "series"}},
        {"malformed json", QStringLiteral("[{\"id\":"), canonical},
        {"not an array", QStringLiteral(R"({"id":"books"})"), canonical},
        {"elements that are not objects", QStringLiteral(R"([1,"books",null,[{"id":"series"}],{"id":"series"}])"),
         {"series", "readingLists", "books", "randomRecommendations", "recentlyAdded"}},
        {"deep nesting", QString(5000, '[') + QString(5000, ']'), canonical},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HomeLibraryLayout layout = HomeLibraryLayout::decode(c.text);
        EXPECT_EQ(order(layout), c.expected);
        EXPECT_EQ(layout.sections().size(), 5);
    }
}

// Rows are held to 1 to 10 and horizontalLimit to 10 to 100, and 4.9 rows become 4. Values of the
// wrong type, such as "7" for rows, give the default instead. A value like 1e300 has to be clamped
// before it becomes an int, since converting an out-of-range double is undefined in C++. Series
// stays visible although the text says false; recentlyAdded may be hidden.
TEST(HomeLibraryLayoutTest, DecodedValuesAreClampedAndTyped)
{
    struct Case {
        const char* element;
        HomeLibrarySection section;
        bool visible;
        int rows;
        int horizontalLimit;
    };
    const Case cases[] = {
        {R"({"id":"books","rows":0,"horizontalLimit":5})", HomeLibrarySection::books, true, 1, 10},
        {R"({"id":"books","rows":99,"horizontalLimit":500})", HomeLibrarySection::books, true, 10, 100},
        {R"({"id":"books","rows":1e300,"horizontalLimit":-1e300})", HomeLibrarySection::books, true, 10, 10},
        {R"({"id":"series","visible":false})", HomeLibrarySection::series, true, 2, 20},
        {R"({"id":"recentlyAdded","visible":false,"rows":3})", HomeLibrarySection::recentlyAdded, false, 3, 20},
        {R"({"id":"readingLists","visible":"no","rows":"7","horizontalLimit":true})", HomeLibrarySection::readingLists,
         true, 2, 20},
        {R"({"id":"randomRecommendations","rows":4.9})", HomeLibrarySection::randomRecommendations, true, 4, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        const HomeLibraryLayout layout = HomeLibraryLayout::decode(QStringLiteral("[%1]").arg(c.element));
        // Looked up by section, not by place, because decode has filled in the other four around
        // it.
        const HomeSectionSettings entry = layout.settings(c.section);
        EXPECT_EQ(entry.visible, c.visible);
        EXPECT_EQ(entry.rows, c.rows);
        EXPECT_EQ(entry.horizontalLimit, c.horizontalLimit);
    }
}

// The members must come out as id, visible, rows, horizontalLimit. QJsonObject would sort them by
// name and put horizontalLimit first.
TEST(HomeLibraryLayoutTest, EncodesMembersInOrderAndRoundTrips)
{
    EXPECT_EQ(HomeLibraryLayout::defaults().encode(),
              QStringLiteral(R"([{"id":"readingLists","visible":true,"rows":2,"horizontalLimit":20},)"
                             R"({"id":"series","visible":true,"rows":2,"horizontalLimit":20},)"
                             R"({"id":"books","visible":true,"rows":2,"horizontalLimit":20},)"
                             R"({"id":"randomRecommendations","visible":true,"rows":1,"horizontalLimit":20},)"
                             R"({"id":"recentlyAdded","visible":true,"rows":1,"horizontalLimit":20}])"));

    // The text is incomplete: three sections are missing and books has no horizontalLimit. The
    // round trip therefore also covers the values decode filled in.
    const HomeLibraryLayout edited = HomeLibraryLayout::decode(
        QStringLiteral(R"([{"id":"recentlyAdded","visible":false,"rows":1,"horizontalLimit":55},{"id":"books","rows":7}])"));
    EXPECT_EQ(HomeLibraryLayout::decode(edited.encode()), edited);
}

// Values outside the limits are pulled to the nearest one, so 0 rows become 1 and 11 become 10. A
// request to hide books is ignored without an error.
TEST(HomeLibraryLayoutTest, CopyWithKeepsTheRules)
{
    const HomeSectionSettings books = HomeSectionSettings::defaults(HomeLibrarySection::books);
    EXPECT_TRUE(books.copyWith(false).visible);
    EXPECT_EQ(books.copyWith(std::nullopt, 0).rows, 1);
    EXPECT_EQ(books.copyWith(std::nullopt, 11).rows, 10);
    EXPECT_EQ(books.copyWith(std::nullopt, std::nullopt, 101).horizontalLimit, 100);
    const HomeSectionSettings added = HomeSectionSettings::defaults(HomeLibrarySection::recentlyAdded);
    EXPECT_FALSE(added.copyWith(false).visible);
    EXPECT_EQ(added.copyWith(false).section, HomeLibrarySection::recentlyAdded);
}

TEST(HomeLibraryLayoutTest, VisibleCount)
{
    struct Case {
        HomeLibrarySection section;
        int rows;
        int horizontalLimit;
        int available;
        int columns;
        int expected;
    };
    // Several rows show rows times columns, so 2 x 6 = 12 of 57 books. A single row goes by
    // horizontalLimit instead, giving 20 where one row of 6 columns would hold 6. The available
    // count caps the result, as with 5 books. readingLists gives 20 in both of its cases, even
    // with 10 rows and a limit of 100.
    const Case cases[] = {
        {HomeLibrarySection::books, 2, 20, 57, 6, 12},
        {HomeLibrarySection::books, 1, 20, 57, 6, 20},
        {HomeLibrarySection::books, 2, 20, 5, 6, 5},
        {HomeLibrarySection::readingLists, 2, 20, 57, 6, 20},
        {HomeLibrarySection::readingLists, 10, 100, 57, 6, 20},
        {HomeLibrarySection::recentlyAdded, 1, 10, 3, 6, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(homeLibrarySectionName(c.section).toStdString() + " rows " + std::to_string(c.rows));
        const HomeSectionSettings entry =
            HomeSectionSettings::defaults(c.section).copyWith(std::nullopt, c.rows, c.horizontalLimit);
        EXPECT_EQ(entry.visibleCount(c.available, c.columns), c.expected);
    }
}

TEST(HomeLibraryLayoutTest, FromSectionsRefusesIncompleteLists)
{
    QList<HomeSectionSettings> moved = HomeLibraryLayout::defaults().sections();
    // Moves readingLists from first to last, a complete list in a new order, which is accepted as
    // it stands.
    moved.move(0, 4);
    EXPECT_EQ(HomeLibraryLayout::fromSections(moved).sections(), moved);
    QList<HomeSectionSettings> twice = moved;
    // The list still has five entries, but books now appears twice and series is gone, so checking
    // the length would not be enough.
    twice[0] = twice[1];
    EXPECT_EQ(HomeLibraryLayout::fromSections(twice), HomeLibraryLayout::defaults());
    // Four entries are not filled up as decode would do; the given order is dropped and the
    // defaults are returned.
    EXPECT_EQ(HomeLibraryLayout::fromSections(moved.mid(1)), HomeLibraryLayout::defaults());
}
