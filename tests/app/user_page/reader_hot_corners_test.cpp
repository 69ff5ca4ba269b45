/*
 * Checks two corner controls of the reader on plain widgets of known size, so positions can be
 * compared in exact pixels. One places a tap target in each bound corner and looks its action up
 * through a callback; the other shows a menu button while the pointer is near the bottom right.
 */
#include "app/user_page/reader_hot_corners.h"

#include "app/user_widget/pc_reader_corner_menu_trigger.h"
#include "app/user_widget/pc_reader_menu_icon_action.h"

#include <gtest/gtest.h>

#include <QToolButton>

TEST(ReaderHotCorners, OnlyBoundCornersGetATargetAndATapRunsTheCurrentBinding)
{
    QWidget page;
    page.resize(400, 300);
    std::map<ReaderHotCorner, ReaderSwipeAction> bound;
    std::vector<ReaderSwipeAction> ran;
    auto* corners = new ReaderHotCorners(
        [&bound](ReaderHotCorner corner) { return bound.count(corner) ? bound[corner] : ReaderSwipeAction::none; },
        [&ran](ReaderSwipeAction action) { ran.push_back(action); }, &page);
    corners->refresh(true);
    EXPECT_TRUE(corners->isHidden()) << "all corners bound to nothing";

    bound[ReaderHotCorner::bottomRight] = ReaderSwipeAction::toc;
    corners->refresh(true, QMargins(0, 28, 0, 0));
    QToolButton* target = corners->findChild<QToolButton*>(QStringLiteral("reader-hot-corner-bottomRight"));
    ASSERT_NE(target, nullptr);
    EXPECT_FALSE(target->isHidden());
    EXPECT_TRUE(corners->target(ReaderHotCorner::topLeft)->isHidden());
    EXPECT_EQ(target->accessibleName(), QStringLiteral("Bottom right: Catalogue"));
    // A target is 32 pixels square: 400 - 32 = 368 and 300 - 32 = 268. The top inset of 28 moves
    // only the top corners.
    EXPECT_EQ(target->geometry(), QRect(368, 268, 32, 32));
    bound[ReaderHotCorner::topLeft] = ReaderSwipeAction::next;
    corners->refresh(true, QMargins(0, 28, 0, 0));
    EXPECT_EQ(corners->target(ReaderHotCorner::topLeft)->pos(), QPoint(0, 28)) << "kept below the top inset";

    // Rebound without a refresh, so the tap gives the new action only if the callback is asked at
    // click time.
    bound[ReaderHotCorner::bottomRight] = ReaderSwipeAction::menu;
    target->click();
    EXPECT_EQ(ran, (std::vector<ReaderSwipeAction>{ReaderSwipeAction::menu})) << "the binding is asked at the tap";
    corners->refresh(false);
    EXPECT_TRUE(corners->isHidden());
}

TEST(PcReaderCornerMenuTrigger, ShowsOnlyWhileHoveringNearTheBottomRightCorner)
{
    QWidget page;
    auto* area = new QWidget(&page);
    page.resize(1000, 700);
    area->setGeometry(0, 0, 1000, 700);
    int pressed = 0;
    PcReaderCornerMenuTrigger trigger(area, QStringLiteral("Menu"), [&pressed] { ++pressed; });
    trigger.setEnabledTrigger(true, true);
    struct Case {
        QPoint at;
        bool shown;
    };
    // The zone is the last 120 pixels each way, edge included: 1000 - 120 = 880 and 700 - 120 =
    // 580. An x of 879 or a y of 579 is one pixel outside, and being inside on the other axis is
    // not enough.
    for (const Case& entry : std::vector<Case>{{{880, 580}, true}, {{879, 690}, false}, {{990, 579}, false}, {{999, 699}, true}}) {
        trigger.hoverAt(entry.at);
        EXPECT_EQ(trigger.isShown(), entry.shown) << entry.at.x() << "," << entry.at.y();
    }
    // QRect's bottomRight is the last pixel inside the rectangle, hence the extra 1 beyond the 20
    // pixel margin: (979, 679).
    EXPECT_EQ(trigger.geometry().bottomRight(), QPoint(1000 - 20 - 1, 700 - 20 - 1));
    trigger.action()->click();
    EXPECT_EQ(pressed, 1);
    trigger.leave();
    EXPECT_FALSE(trigger.isShown());
    trigger.setEnabledTrigger(false, true);
    // This point lies inside the zone, so only the disabled state keeps the button hidden.
    trigger.hoverAt({990, 690});
    EXPECT_FALSE(trigger.isShown());
}
