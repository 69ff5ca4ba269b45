/*
 * Clicks a ThemeItem with both mouse buttons and moves keyboard focus between it and a sibling,
 * checking which callback runs and how the border colour changes.
 */
#include "app/user_widget/read_widget/theme_item.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

// A right click opens the editor instead of selecting; focus frames an unselected swatch.
TEST(ThemeItemTest, SecondaryClickEditsAndFocusFrames)
{
    int taps = 0;
    int edits = 0;
    QWidget host;
    auto* other = new QWidget(&host);
    other->setFocusPolicy(Qt::StrongFocus);
    auto* item = new ThemeItem({Qt::white, Qt::black, [&taps] { ++taps; }, [&edits] { ++edits; }, false, QStringLiteral("Orange")},
                               &host);
    item->move(0, 60);
    host.show();
    QApplication::setActiveWindow(&host);
    // Focus starts on the sibling, so the outline read next is the unfocused, unselected one that
    // later checks compare with.
    other->setFocus(Qt::TabFocusReason);
    const QColor outline = item->targetBorder();
    QTest::mouseClick(item, Qt::RightButton);
    EXPECT_EQ(edits, 1);
    EXPECT_EQ(taps, 0);
    QTest::mouseClick(item, Qt::LeftButton);
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(item->toolTip(), QStringLiteral("Orange"));

    other->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(item->targetBorder(), outline);
    item->setFocus(Qt::TabFocusReason);
    // Without real focus the next check would say nothing about the focus frame.
    ASSERT_TRUE(item->hasFocus());
    EXPECT_NE(item->targetBorder(), outline);
    other->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(item->targetBorder(), outline);
}
