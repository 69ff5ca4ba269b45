/*
 * Checks where the long-press menu is placed, what opens and closes it, and in which order a tap
 * closes the menu and runs its action. Placement is tested as pure arithmetic on rectangles; the
 * rest sends real mouse, key and context-menu events to a child widget with a holder on a test
 * page. Closing has two stages: the overlay is first marked as closing, then destroyed after its
 * time on the fixture's clock has passed. The wait for a long press runs on real time instead.
 */
#include "app/user_widget/long_press_menu_holder.h"
#include "tests/app/user_widget/user_widget_test_support.h"

#include <QContextMenuEvent>
#include <QScrollArea>
#include <QTest>

namespace {

struct PlacementCase {
    const char* name;
    QSize screen;
    QRect child;
    int rows;
    QRect box;
    bool above;
    bool scrolls;
};

// The key also serves as the label, and the rows are later found by it as object name.
LongPressMenuItem leaf(const QString& key, std::function<void()> tap = {})
{
    LongPressMenuItem item;
    item.key = key;
    item.label = key;
    item.icon = QStringLiteral("•");
    item.onTap = std::move(tap);
    return item;
}

class LongPressMenuTest : public MainPageTest {
protected:
    void SetUp() override
    {
        MainPageTest::SetUp();
        child = new QWidget(page.get());
        child->setGeometry(100, 100, 120, 160);
        child->show();
        holder = new LongPressMenuHolder(child);
    }
    // Sends the context-menu event straight to the child, so opening doesn't depend on how the
    // platform turns a right button into such an event.
    void rightClick()
    {
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), child->mapToGlobal(QPoint(10, 10)));
        QApplication::sendEvent(child, &event);
        drainEvents();
    }
    // Moves the fixture's clock far enough for the menu's opening or closing to finish, then lets
    // pending deletions run.
    void settle()
    {
        clock.advance(300);
        drainEvents();
    }
    // Gives null both when no menu is open and when the open menu has no such row.
    QWidget* row(const char* key) const
    {
        return holder->overlay() ? holder->overlay()->findChild<QWidget*>(key) : nullptr;
    }
    void tap(const char* key)
    {
        QWidget* r = row(key);
        ASSERT_NE(r, nullptr) << key;
        QTest::mouseClick(r, Qt::LeftButton, {}, r->rect().center());
        drainEvents();
    }

    QWidget* child = nullptr;
    LongPressMenuHolder* holder = nullptr;
};

} // namespace

TEST(LongPressMenuPlacement, PlacesTheMenuBesideThePressedChild)
{
    const QSize screen(1000, 800);
    // A row is 48 high and the gap to the child is 10. Four rows take 192, so a child at y 100
    // with height 160 puts the box at 270. With a child at 600 there is no room below, and the box
    // goes to 600 - 10 - 192 = 398. Near the right edge the right sides line up: 850 + 120 - 240 =
    // 730.
    const PlacementCase cases[] = {
        {"room below", screen, {100, 100, 120, 160}, 4, {100, 270, 240, 192}, false, false},
        {"near the right edge: right edges line up", screen, {850, 100, 120, 160}, 4, {730, 270, 240, 192}, false, false},
        {"x + 240 = W - 8 stays left-aligned", screen, {752, 100, 120, 160}, 4, {752, 270, 240, 192}, false, false},
        {"narrow child at the left edge keeps 8", {200, 800}, {0, 100, 60, 60}, 2, {8, 170, 240, 96}, false, false},
        {"exactly M = B opens below", screen, {100, 398, 120, 200}, 4, {100, 608, 240, 192}, false, false},
        {"no room below: above", screen, {100, 600, 120, 160}, 4, {100, 398, 240, 192}, true, false},
        {"no room either side, more above", {1000, 500}, {100, 300, 120, 150}, 7, {100, 8, 240, 336}, true, false},
        {"no room either side, more below: over the child", {1000, 500}, {100, 50, 120, 150}, 7, {100, 156, 240, 336}, false, false},
        {"six rows do not scroll", screen, {100, 100, 120, 160}, 6, {100, 270, 240, 288}, false, false},
        {"ten rows grow with a tall window", screen, {100, 100, 120, 160}, 10, {100, 270, 240, 480}, false, false},
        {"a window too short for the rows: they scroll", {1000, 300}, {100, 100, 120, 160}, 7, {100, 8, 240, 284}, true, true},
    };
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(c.name);
        // When neither side has room, the box is pushed back to 8 from the edge. Seven rows take
        // 336: below a child that ends at 200 it would start at 210, but in a 500 high window it
        // moves to 500 - 8 - 336 = 156. Scrolling starts only when the window itself is too short:
        // 300 - 16 leaves 284 for 336.
        const LongPressMenuPlacement got = LongPressMenuPlacement::compute(c.screen, c.child, c.rows);
        EXPECT_EQ(got.box, c.box);
        EXPECT_EQ(got.above, c.above);
        EXPECT_EQ(got.scrolls, c.scrolls);
    }
}

TEST_F(LongPressMenuTest, RightClickOpensTheMenuAndATapDoesNot)
{
    int taps = 0;
    holder->setOnTap([&taps](QPoint) { ++taps; });
    holder->setItems({leaf("one"), leaf("two")});

    // A left click goes to the tap callback and leaves the menu closed.
    QTest::mouseClick(child, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(holder->overlay(), nullptr);

    rightClick();
    ASSERT_NE(holder->overlay(), nullptr);
    EXPECT_TRUE(holder->isShowing());
    settle();
    EXPECT_TRUE(holder->overlay()->menuBox()->isVisible());
    EXPECT_EQ(holder->overlay()->placement().box.size(), QSize(240, 96));
    EXPECT_EQ(holder->overlay()->geometry(), page->rect());

    // One menu at a time.
    QPointer<detail::LongPressMenuOverlay> first = holder->overlay();
    // The call returns while the first menu is open and leaves that same overlay in place.
    runTask(holder->showMenu());
    EXPECT_EQ(holder->overlay(), first.data());

    // A tap outside the rows closes it.
    QTest::mouseClick(holder->overlay(), Qt::LeftButton, {}, QPoint(700, 50));
    drainEvents();
    // The holder already counts as free while the overlay is still finishing its close. The
    // overlay itself is destroyed only after settle().
    EXPECT_TRUE(first->isClosing());
    EXPECT_FALSE(holder->isShowing());
    settle();
    EXPECT_TRUE(first.isNull());
}

TEST_F(LongPressMenuTest, LongPressOpensWhereAMoveOrAnEmptyListDoesNot)
{
    holder->setItems({leaf("one")});
    QTest::mousePress(child, Qt::LeftButton, {}, QPoint(10, 10));
    // The pointer moves 50 pixels each way while the button is down. The wait then outlasts the
    // press time by 100 ms, so a press that was still counted would have opened the menu.
    QTest::mouseMove(child, QPoint(60, 60));
    QTest::qWait(int(LongPressMenuHolder::pressDuration.count()) + 100);
    QTest::mouseRelease(child, Qt::LeftButton, {}, QPoint(60, 60));
    EXPECT_EQ(holder->overlay(), nullptr);

    QTest::mousePress(child, Qt::LeftButton, {}, QPoint(10, 10));
    // Polls in steps of 10 ms and stops as soon as the menu is there. The limit of 6000 turns,
    // about a minute, matters only on a very slow machine or on failure.
    for (int i = 0; i < 6000 && !holder->overlay(); ++i) {
        QTest::qWait(10);
    }
    ASSERT_NE(holder->overlay(), nullptr);
    QTest::mouseRelease(child, Qt::LeftButton, {}, QPoint(10, 10));
    holder->overlay()->close();
    settle();

    // Two separate reasons not to open: first a disabled holder that has an item, then an enabled
    // one whose list is empty.
    for (const bool enabled : {false, true}) {
        SCOPED_TRACE(enabled);
        holder->setEnabled(enabled);
        holder->setItems(enabled ? QList<LongPressMenuItem>() : QList<LongPressMenuItem>{leaf("one")});
        rightClick();
        EXPECT_EQ(holder->overlay(), nullptr);
        EXPECT_FALSE(holder->isShowing());
    }
}

TEST_F(LongPressMenuTest, SubmenusGoBackByRowAndByEscape)
{
    LongPressMenuItem more = leaf("more");
    for (int i = 0; i < 12; ++i) {
        more.children.append(leaf(QStringLiteral("child%1").arg(i)));
    }
    holder->setItems({leaf("one"), more});
    rightClick();
    settle();
    detail::LongPressMenuOverlay* overlay = holder->overlay();
    ASSERT_NE(overlay, nullptr);
    EXPECT_FALSE(overlay->placement().scrolls);

    tap("more");
    EXPECT_EQ(overlay->depth(), 1);
    // Twelve entries and "Go Back" make thirteen rows, more than the 600 px page holds:
    // the box scrolls.
    EXPECT_EQ(overlay->shownRows().size(), 13);
    EXPECT_EQ(overlay->shownRows().first().label, "Go Back");
    EXPECT_TRUE(overlay->placement().scrolls);
    EXPECT_NE(overlay->findChild<QScrollArea*>("longPressMenuScroll"), nullptr);

    tap("goBack");
    EXPECT_EQ(overlay->depth(), 0);
    EXPECT_FALSE(overlay->isClosing());

    tap("more");
    // Escape undoes one level at a time: inside the submenu it returns to the first list, and only
    // there does it close the menu.
    QTest::keyClick(overlay, Qt::Key_Escape);
    EXPECT_EQ(overlay->depth(), 0);
    EXPECT_FALSE(overlay->isClosing());
    QTest::keyClick(overlay, Qt::Key_Escape);
    EXPECT_TRUE(overlay->isClosing());
}

TEST_F(LongPressMenuTest, ALeafClosesTheMenuBeforeItsActionRuns)
{
    bool closedFirst = false;
    holder->setItems({leaf("act", [this, &closedFirst]() {
        // Evaluated inside the action. The overlay must still exist and be marked as closing, so
        // the flag stays false if the action runs too early or not at all.
        closedFirst = holder->overlay() && holder->overlay()->isClosing();
    })});
    rightClick();
    settle();
    tap("act");
    EXPECT_TRUE(closedFirst);
}

TEST_F(LongPressMenuTest, ABuilderFailureReachesTheCallerAndFreesTheHolder)
{
    // The co_return after the throw makes this lambda a coroutine. The error is therefore stored
    // in the task and comes out when the task is awaited, not when the builder is called.
    holder->setItemsBuilder([](QPoint) -> QCoro::Task<QList<LongPressMenuItem>> {
        throw StateError(QStringLiteral("no items"));
        co_return {};
    });
    EXPECT_THROW(runTask(holder->showMenu()), StateError);
    // A holder that still counted as showing after the error would refuse to open another menu.
    EXPECT_FALSE(holder->isShowing());
}
