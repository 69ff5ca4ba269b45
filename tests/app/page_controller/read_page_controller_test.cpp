/*
 * Drives ReadPageController directly and checks the state left in its public fields: open menus,
 * search results, edit colour and chapter path, along with the order given by the static
 * compareCfi. Most tests run a table of cases through a loop. The menu and colour loops build a
 * new controller for each case so that nothing carries over, while the chapter loop keeps one and
 * changes its chapter id between checks.
 */
#include "app/page_controller/read_page_controller.h"

#include <gtest/gtest.h>

namespace {

// Filled by position, so menus() and the expected values in the case table must keep this order:
// read, speech, auto turn, search.
struct Menus {
    bool read, tts, autoTurn, search;
};

Menus menus(const ReadPageController& c)
{
    return {c.showReadMenu, c.showTtsMenu, c.showAutoPageTurnMenu, c.showSearchMenu};
}

} // namespace

TEST(ReadPageControllerMenus, OneMenuAtATimeAndSearchResultsTakeEveryMenuOver)
{
    struct Case {
        const char* name;
        bool searching;
        std::function<void(ReadPageController&)> act;
        Menus expected;
    };
    const std::vector<Case> cases{
        {"read menu opens", false, [](ReadPageController& c) { c.showMenu(); }, {true, false, false, false}},
        {"read menu toggles shut", false, [](ReadPageController& c) { c.showMenu(); c.showMenu(); }, {false, false, false, false}},
        {"speech closes read", false, [](ReadPageController& c) { c.showMenu(); c.openTtsMenu(); }, {false, true, false, false}},
        {"auto turn closes speech", false, [](ReadPageController& c) { c.openTtsMenu(); c.openAutoPageTurnMenu(); }, {false, false, true, false}},
        {"back to the read menu", false, [](ReadPageController& c) { c.openAutoPageTurnMenu(); c.switchAutoPageTurnMenuToReadMenu(); }, {true, false, false, false}},
        {"searching: read opens search", true, [](ReadPageController& c) { c.showMenu(); }, {false, false, false, true}},
        {"searching: speech opens search", true, [](ReadPageController& c) { c.openTtsMenu(); }, {false, false, false, true}},
        {"close all", false, [](ReadPageController& c) { c.openSearchMenu(); c.closeAllMenus(); }, {false, false, false, false}},
    };
    for (const Case& test : cases) {
        ReadPageController controller;
        // The search has to be in place before the action runs, because it decides which menu
        // opens. One result is enough, but an empty list would leave searching false.
        if (test.searching) {
            controller.setSearchResults(QStringLiteral("lantern"), {QVariantMap{{QStringLiteral("cfi"), QStringLiteral("x")}}});
        }
        test.act(controller);
        const Menus got = menus(controller);
        EXPECT_EQ(got.read, test.expected.read) << test.name;
        EXPECT_EQ(got.tts, test.expected.tts) << test.name;
        EXPECT_EQ(got.autoTurn, test.expected.autoTurn) << test.name;
        EXPECT_EQ(got.search, test.expected.search) << test.name;
    }
}

TEST(ReadPageControllerSearch, ResultsSelectAndClearTogether)
{
    ReadPageController controller;
    controller.setSearchResults(QStringLiteral("q"), {});
    EXPECT_FALSE(controller.searching);
    controller.setSearchResults(QStringLiteral("q"), {QVariantMap{{QStringLiteral("cfi"), QStringLiteral("a")}}});
    EXPECT_TRUE(controller.searching);
    EXPECT_EQ(controller.selectedSearchResult, -1);
    // Selecting a result and opening the menu give clearSearchState something to undo. Without
    // them the checks for a closed menu and index -1 would pass on untouched state.
    controller.selectSearchResult(0);
    controller.openSearchMenu();
    controller.clearSearchState();
    EXPECT_FALSE(controller.searching);
    EXPECT_FALSE(controller.showSearchMenu);
    EXPECT_TRUE(controller.searchQuery.isEmpty());
    EXPECT_TRUE(controller.searchResults.isEmpty());
    EXPECT_EQ(controller.selectedSearchResult, -1);
}

TEST(ReadPageControllerColors, EditColourTakesSixHexDigitsOnly)
{
    // Accepted text gains full alpha, so 1E90FF gives 0xFF1E90FF; refused text leaves opaque
    // white. -1E90F is six characters long and parses as a signed hexadecimal number, so a length
    // check plus a numeric parse would let it in.
    const std::vector<std::pair<QString, QRgb>> cases{
        {QStringLiteral("1E90FF"), 0xFF1E90FF}, {QStringLiteral("000000"), 0xFF000000},
        {QStringLiteral("1E90F"), 0xFFFFFFFF},  {QStringLiteral("GG0000"), 0xFFFFFFFF},
        {QStringLiteral("-1E90F"), 0xFFFFFFFF},
    };
    for (const auto& [text, expected] : cases) {
        ReadPageController controller;
        controller.changeEditColor(text);
        EXPECT_EQ(controller.editColor.rgba(), expected) << text.toStdString();
    }
}

TEST(ReadPageControllerLocations, CfisOrderByTheirStepsAndOffsets)
{
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    // Numbers compare by value, not as text: txtloc(1:5:5) comes before txtloc(1:40:40) because 5
    // < 40, although the character 4 sorts before 5.
    const std::vector<Case> cases{
        {"epubcfi(/6/4!/4/2/1:10)", "epubcfi(/6/4!/4/2/1:12)", -1},
        {"epubcfi(/6/4!/4/2)", "epubcfi(/6/4!/4/2/1:0)", -1},
        {"epubcfi(/6/6!/4)", "epubcfi(/6/4!/4/10)", 1},
        {"epubcfi(/6/4!/4/2,/1:3,/1:9)", "epubcfi(/6/4!/4/2,/1:3,/1:9)", 0},
        {"epubcfi(/6/4!/4/2/1:5)", "epubcfi(/6/4!/4/2/3)", 1},  // an offset sorts after a step of its number
        {"epubcfi(/6/4[chap]!/4)", "epubcfi(/6/2!/4)", -1},     // an id assertion counts as 0
        {"txtloc(1:5:5)", "txtloc(1:40:40)", -1},
    };
    for (const Case& test : cases) {
        const int got = ReadPageController::compareCfi(QString::fromLatin1(test.a), QString::fromLatin1(test.b));
        // Reduces the result to -1, 0 or 1, since the table fixes the sign and not the size. The
        // swapped call below must give the opposite sign, as a sort needs.
        EXPECT_EQ((got > 0) - (got < 0), test.sign) << test.a << " vs " << test.b;
        const int back = ReadPageController::compareCfi(QString::fromLatin1(test.b), QString::fromLatin1(test.a));
        EXPECT_EQ((back > 0) - (back < 0), -test.sign) << test.b << " vs " << test.a;
    }
}

TEST(ReadPageControllerContents, ChapterPathRunsThroughTheAncestors)
{
    auto entry = [](const char* id, QVariantList children = {}) {
        return QVariantMap{{QStringLiteral("id"), QString::fromLatin1(id)}, {QStringLiteral("subitems"), children}};
    };
    ReadPageController controller;
    // Entry 9 sits under 7, which sits under 2, hence the path 2.7.9. An id found nowhere in the
    // tree, such as 42, gives 0 and must replace the path left by the case before it.
    controller.toc = {entry("1"), entry("2", {entry("5"), entry("7", {entry("9")})}), entry("3")};
    const std::vector<std::pair<const char*, const char*>> cases{
        {"7", "2.7"}, {"9", "2.7.9"}, {"3", "3"}, {"1", "1"}, {"42", "0"}};
    for (const auto& [id, path] : cases) {
        controller.chapterId = QString::fromLatin1(id);
        controller.updateChapterPath();
        EXPECT_EQ(controller.chapterPath, QString::fromLatin1(path)) << id;
    }
}
