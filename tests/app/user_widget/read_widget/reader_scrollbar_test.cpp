/*
 * Places a ReaderScrollbar around a long list and checks when its thumb shows, where it stands and
 * whether dragging it scrolls. The list's own vertical scroll bar is the shared position: the
 * tests move it to see the thumb follow, or drag the thumb and read it back. Layout and some thumb
 * updates need the event loop, so geometry is read after drainEvents.
 */
#include "app/user_widget/read_widget/reader_scrollbar.h"
#include "tests/support/async_test.h"

#include <QListWidget>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A list of 200 rows in a 300 px view: always scrollable.
std::unique_ptr<ReaderScrollbar> around(std::optional<bool> thumbVisibility, std::optional<bool> interactive,
                                        std::optional<Qt::Edge> edge, bool enabled = true)
{
    auto* list = new QListWidget;
    // Makes the position count pixels instead of rows, so a value of 40 means 40 px.
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    for (int i = 0; i < 200; ++i) {
        list->addItem(QStringLiteral("row %1").arg(i));
    }
    ReaderScrollbar::Config config;
    config.controller = list->verticalScrollBar();
    config.enabled = enabled;
    config.child = list;
    config.thumbVisibility = thumbVisibility;
    config.interactive = interactive;
    config.orientation = edge;
    auto bar = std::make_unique<ReaderScrollbar>(std::move(config));
    bar->resize(200, 300);
    bar->show();
    // Lets the layout settle, so that the scroll range and the thumb rectangle are valid for the
    // caller.
    drainEvents();
    return bar;
}

TEST(ReaderScrollbarTest, ThePlatformBarsAreOffAndTheThumbFollowsThePosition)
{
    // Disabling hides the thumb even though thumbVisibility is true, yet the platform bars stay
    // off in both cases.
    for (const bool enabled : {true, false}) {
        SCOPED_TRACE(enabled);
        const auto bar = around(true, true, Qt::RightEdge, enabled);
        auto* list = static_cast<QAbstractScrollArea*>(bar->child());
        EXPECT_EQ(list->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        EXPECT_EQ(list->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        EXPECT_EQ(list->width(), 200) << "the child keeps the whole width";
        EXPECT_EQ(bar->thumbShown(), enabled);
    }
    const auto bar = around(true, true, Qt::RightEdge);
    QScrollBar* position = static_cast<QAbstractScrollArea*>(bar->child())->verticalScrollBar();
    const QRect top = bar->thumbRect();
    EXPECT_EQ(top.top(), 0);
    // QRect::right() is the last pixel inside the rectangle, hence the extra 1; the same holds for
    // bottom() below.
    EXPECT_EQ(top.right(), 200 - 1 - ReaderScrollbar::margin);
    EXPECT_GE(top.height(), ReaderScrollbar::minThumbLength);
    position->setValue(position->maximum());
    drainEvents();
    EXPECT_EQ(bar->thumbRect().bottom() + 1, 300) << "at the end the thumb reaches the foot";

    const auto left = around(true, true, Qt::LeftEdge);
    EXPECT_EQ(left->thumbRect().left(), ReaderScrollbar::margin);
}

TEST(ReaderScrollbarTest, ADraggedThumbScrollsTheChildUnlessTheBarIsNotInteractive)
{
    for (const bool interactive : {true, false}) {
        SCOPED_TRACE(interactive);
        const auto bar = around(true, interactive, std::nullopt);
        QScrollBar* position = static_cast<QAbstractScrollArea*>(bar->child())->verticalScrollBar();
        ASSERT_EQ(position->value(), 0);
        const QRect thumb = bar->thumbRect();
        // Finds the widget that a press on the thumb would really reach. When the bar is not
        // interactive this is something beneath the thumb, so the press must leave the position at
        // 0.
        QWidget* target = bar->childAt(thumb.center());
        ASSERT_NE(target, nullptr);
        const QPoint from = target->mapFrom(bar.get(), thumb.center());
        QTest::mousePress(target, Qt::LeftButton, {}, from);
        // Built by hand to carry the left button as held, which is what marks a move as a drag.
        QMouseEvent move(QEvent::MouseMove, QPointF(from + QPoint(0, 150)), target->mapToGlobal(QPointF(from + QPoint(0, 150))),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &move);
        QTest::mouseRelease(target, Qt::LeftButton, {}, from + QPoint(0, 150));
        if (interactive) {
            // 150 px is half of the 300 px view, and the thumb's travel is shorter than the view
            // by its own length, so a proportional drag passes half the range. A third leaves some
            // slack.
            EXPECT_GT(position->value(), position->maximum() / 3);
        } else {
            EXPECT_EQ(position->value(), 0) << "the press went to the list";
        }
    }
}

TEST(ReaderScrollbarTest, WithoutThumbVisibilityTheThumbShowsOnlyOnceTheChildScrolls)
{
    const auto bar = around(std::nullopt, std::nullopt, std::nullopt);
    EXPECT_FALSE(bar->thumbShown());
    EXPECT_EQ(bar->edge(), Qt::RightEdge);
    // Changing the position is enough to bring up the thumb, with no turn of the event loop in
    // between.
    static_cast<QAbstractScrollArea*>(bar->child())->verticalScrollBar()->setValue(40);
    EXPECT_TRUE(bar->thumbShown());

    // Content that fits has no thumb at all.
    const auto fits = around(true, true, std::nullopt);
    // An empty list has nothing to scroll, and that outweighs thumbVisibility being true.
    static_cast<QListWidget*>(fits->child())->clear();
    drainEvents();
    EXPECT_FALSE(fits->thumbShown());
}

} // namespace
