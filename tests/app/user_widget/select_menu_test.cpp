/*
 * Checks the drop-down select menu at two levels: its placement arithmetic as plain value tables,
 * and the live widget driven by mouse, keyboard and a test clock. The placement tests need no
 * widget; one feeds rectangles to the calculation, the other turns a placement into the box on
 * screen. The widget tests share a fixture that puts a menu on the page and records the titles
 * built and the values picked. Opening and closing are timed runs, so a test advances the clock
 * and drains events before it judges the settled overlay.
 */
#include "app/user_widget/settings/select_menu.h"
#include "app/user_widget/settings/select_menu_placement.h"
#include "tests/app/user_widget/user_widget_test_support.h"
#include "tests/support/keep_screenshot.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace {

// Inputs and expected result of one placement. Only the number of items is given, as rows have one
// height of 56: three of them ask for 168. The expected braces read upward, alignRight, height.
struct SelectPlacementCase {
    const char* name;
    QRectF control;
    QSizeF window;
    int items;
    bool overlap;
    bool forceDown;
    SelectMenuPlacement expected;
};

} // namespace

// A menu asks for 56 per row, at most 300, and goes up only when that does not fit below and there
// is more room above. Ten rows under a control from 500 to 540 in a window 790 high: 560 is cut to
// 300, 250 lie below and 500 above, so it opens up at 300. With only 200 above it stays down and
// shrinks to 250. Forcing it down leaves out the comparison and just cuts the height to the room
// below.
TEST(SelectMenuPlacement, OpensDownWhenItFitsElseUpElseTowardsTheLargerRoom)
{
    const std::vector<SelectPlacementCase> cases = {
        {"three rows, 400 below", {100, 100, 120, 40}, {800, 540}, 3, false, false, {false, false, 168}},
        {"ten rows, 250 below, 500 above", {100, 500, 120, 40}, {800, 790}, 10, false, false, {true, false, 300}},
        {"ten rows, 250 below, 200 above", {100, 200, 120, 40}, {800, 490}, 10, false, false, {false, false, 250}},
        {"forced down into 120", {100, 300, 120, 40}, {800, 460}, 10, false, true, {false, false, 120}},
        {"forced down, it fits", {100, 300, 120, 40}, {800, 600}, 2, false, true, {false, false, 112}},
        {"neither side fits, more above", {100, 150, 120, 40}, {800, 290}, 3, false, false, {true, false, 150}},
        {"equal rooms go down", {100, 100, 120, 40}, {800, 240}, 3, false, false, {false, false, 100}},
        {"120 from the right edge", {680, 100, 100, 40}, {800, 600}, 2, false, false, {false, true, 112}},
        {"exactly 200 to the right edge", {600, 100, 100, 40}, {800, 600}, 2, false, false, {false, false, 112}},
        {"nothing to show", {100, 100, 120, 40}, {800, 600}, 0, false, false, {false, false, 0}},
        // Over the control the rooms count the control itself.
        {"overlap opens up over itself", {100, 400, 120, 40}, {800, 560}, 3, true, false, {true, false, 168}},
        {"overlap fits below from its top", {100, 400, 120, 40}, {800, 570}, 3, true, false, {false, false, 168}},
    };
    for (const SelectPlacementCase& c : cases) {
        SCOPED_TRACE(c.name);
        const SelectMenuPlacement got = SelectMenuPlacement::compute(c.control, c.window, c.items, c.overlap, c.forceDown);
        EXPECT_EQ(got.upward, c.expected.upward);
        // The box is 200 wide from the control's left edge: 680 + 200 passes the window's 800 and
        // aligns right, 600 + 200 ends exactly on it and stays left.
        EXPECT_EQ(got.alignRight, c.expected.alignRight);
        EXPECT_DOUBLE_EQ(got.height, c.expected.height);
    }
}

// With the control from 300 to 340, down starts at 340 and up ends at 300, so its top is 300 - 168
// = 132. Overlapping, the box starts at 300 or ends at 340, which gives 172. Aligned right it
// shares the edge at 220, hence 220 - 200 = 20.
TEST(SelectMenuPlacement, TheMenuHangsFromTheCornerTheDirectionNames)
{
    const QRectF control(100, 300, 120, 40);
    const struct {
        SelectMenuPlacement placement;
        bool overlap;
        QRectF box;
    } cases[] = {
        {{false, false, 168}, false, {100, 340, 200, 168}},
        {{true, false, 168}, false, {100, 132, 200, 168}},
        {{false, false, 168}, true, {100, 300, 200, 168}},
        {{true, false, 168}, true, {100, 172, 200, 168}},
        {{false, true, 168}, false, {20, 340, 200, 168}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.placement.boxFor(control, 200, 168, c.overlap), c.box);
    }
}

class SelectMenuTest : public MainPageTest {
protected:
    // The page is the parent and so owns the menu. Both callbacks write into the fixture's lists,
    // and a missing title is logged as "(none)" to tell it from an empty one.
    SelectMenu<QString>* make(const QList<SelectMenuItem<QString>>& items, std::optional<QString> selected,
                              QPoint at = {100, 100}, SelectMenuCore::Options options = {})
    {
        auto* menu = new SelectMenu<QString>(
            [this](const std::optional<QString>& title) {
                titles.append(title.value_or(QStringLiteral("(none)")));
                return new QLabel(title.value_or(QString()));
            },
            items, selected, [this](QString value) { picked.append(value); }, options, page.get());
        menu->setGeometry(QRect(at, QSize(120, 40)));
        menu->show();
        return menu;
    }
    // Title and value differ in case ("A" and "a"), so a pick that reported the title would be
    // noticed.
    static QList<SelectMenuItem<QString>> letters(int count)
    {
        QList<SelectMenuItem<QString>> items;
        for (int i = 0; i < count; ++i) {
            SelectMenuItem<QString> item;
            item.title = QString(QChar('A' + i));
            item.value = item.title.toLower();
            items.append(item);
        }
        return items;
    }
    // Clicks inside the 120 x 40 control and lets the opening run of 160 finish, so callers see
    // the box at full size.
    void open(SelectMenuCore* menu)
    {
        QTest::mouseClick(menu, Qt::LeftButton, {}, QPoint(10, 10));
        clock.advance(160);
        drainEvents();
    }
    QStringList titles;
    QStringList picked;
};

TEST_F(SelectMenuTest, OpensIntoTheFullListReportsAPickAtOnceAndClosesWithTheReverseRun)
{
    SelectMenu<QString>* menu = make(letters(3), QStringLiteral("b"));
    EXPECT_EQ(titles.last(), "B");
    open(menu);
    ASSERT_TRUE(menu->isOpen());
    ASSERT_NE(menu->menu(), nullptr);
    EXPECT_EQ(menu->menu()->boxRect(), QRectF(100, 140, 200, 168));
    keepScreenshot(*page, QStringLiteral("select_menu_down"));
    EXPECT_FALSE(menu->menu()->scrolls());
    ASSERT_EQ(menu->menu()->rows().size(), 3);

    QTest::mouseClick(menu->menu()->rows()[2], Qt::LeftButton, {}, QPoint(20, 20));
    // Reported before the menu has shrunk away.
    EXPECT_EQ(picked, QStringList{"c"});
    // The menu counts as closed from the pick on, while its overlay lives until the reverse run
    // ends: narrower than 200 after 80, gone after 160.
    EXPECT_FALSE(menu->isOpen());
    ASSERT_NE(menu->menu(), nullptr);
    clock.advance(80);
    EXPECT_LT(menu->menu()->boxRect().width(), 200);
    clock.advance(80);
    drainEvents();
    EXPECT_EQ(menu->menu(), nullptr);
}

TEST_F(SelectMenuTest, TheBarrierAndDisabledRowsReportNothing)
{
    QList<SelectMenuItem<QString>> items = letters(3);
    items[1].enabled = false;
    // No item has the value "zz", so the title builder is called without a title.
    SelectMenu<QString>* menu = make(items, QStringLiteral("zz"));
    EXPECT_EQ(titles.last(), "(none)");
    open(menu);
    QTest::mouseClick(menu->menu()->rows()[1], Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_TRUE(menu->isOpen());
    // The box ends at (300, 308), so this point hits the overlay around it, which acts as the
    // barrier.
    QTest::mouseClick(menu->menu(), Qt::LeftButton, {}, QPoint(700, 500));
    EXPECT_FALSE(menu->isOpen());
    clock.advance(160);
    drainEvents();
    EXPECT_EQ(menu->menu(), nullptr);
    EXPECT_TRUE(picked.isEmpty());
}

TEST_F(SelectMenuTest, ALongListOpensUpwardScrollsAndCentresTheSelectedRow)
{
    // 600 high window, control at 420: 140 below, 420 above.
    SelectMenu<QString>* menu = make(letters(10), QStringLiteral("e"), QPoint(100, 420));
    open(menu);
    // From here on this local hides the fixture's open().
    detail::MorphingMenu* open = menu->menu();
    ASSERT_NE(open, nullptr);
    EXPECT_TRUE(open->placement().upward);
    EXPECT_DOUBLE_EQ(open->placement().height, 300);
    // Ten rows are cut to 300, more than the 140 below. The box ends at the control's top: 420 -
    // 300 = 120.
    EXPECT_EQ(open->boxRect(), QRectF(100, 120, 200, 300));
    keepScreenshot(*page, QStringLiteral("select_menu_up"));
    ASSERT_TRUE(open->scrolls());
    // The first entry sits at the bottom, next to the control.
    const QWidget* first = open->rows().first();
    EXPECT_GT(first->y(), open->rows().last()->y());
    clock.advance(200);
    drainEvents();
    // "e" (index 4) is sixth from the top of the reversed list: 5 x 56 - (300 - 56) / 2.
    EXPECT_EQ(open->scrollArea()->verticalScrollBar()->maximum(), 260);
    EXPECT_EQ(open->scrollArea()->verticalScrollBar()->value(), 158);
}

TEST_F(SelectMenuTest, TheKeyboardClosesAnOpenMenuAtOnceAndHiddenControlsFadeBackIn)
{
    SelectMenuCore::Options options;
    options.hideWhileOpen = true;
    SelectMenu<QString>* menu = make(letters(2), QStringLiteral("a"), {100, 100}, options);
    open(menu);
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(menu->closedControl()->graphicsEffect());
    ASSERT_NE(effect, nullptr);
    EXPECT_DOUBLE_EQ(effect->opacity(), 0.0);
    menu->setFocus();
    // The clock stands still between the key and the check, so the overlay must go without a
    // reverse run; only the fade of the control takes time.
    QTest::keyClick(menu, Qt::Key_Space);
    drainEvents();
    EXPECT_EQ(menu->menu(), nullptr);
    clock.advance(160);
    effect = qobject_cast<QGraphicsOpacityEffect*>(menu->closedControl()->graphicsEffect());
    EXPECT_DOUBLE_EQ(effect->opacity(), 1.0);
}

TEST_F(SelectMenuTest, AMenuWhoseControlLeftTheWindowWhileClosingNeitherCrashesNorShows)
{
    // A sheet rebuilt on the pick moves its old rows out of the window while the menu
    // still shrinks back towards the control.
    SelectMenu<QString>* menu = make(letters(3), QStringLiteral("a"));
    open(menu);
    ASSERT_NE(menu->menu(), nullptr);
    // Turns null if the overlay is destroyed, so the check further down accepts both a deleted
    // overlay and a hidden box.
    QPointer<detail::MorphingMenu> overlay = menu->menu();
    QTest::mouseClick(overlay->rows()[1], Qt::LeftButton, {}, QPoint(20, 20));
    ASSERT_EQ(picked, QStringList{"b"});
    QWidget elsewhere;
    menu->setParent(&elsewhere);
    clock.advance(40);
    // Resizing in the middle of the closing run gives the overlay a reason to place itself again
    // while its control is no longer on the page.
    page->resize(page->size() + QSize(10, 10));
    drainEvents();
    if (overlay) {
        EXPECT_FALSE(overlay->findChild<QWidget*>(QStringLiteral("SelectMenuBox"))->isVisible());
    }
    clock.advance(200);
    drainEvents();
}
