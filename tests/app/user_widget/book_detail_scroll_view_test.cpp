/*
 * Tests how a scroll view inside a details sheet shares a vertical drag between its content and
 * the sheet around it. Dragging down first scrolls the content to its top and then lowers the
 * sheet; dragging up raises the sheet before the content scrolls. The release then decides from
 * position and speed whether the sheet closes. A manual clock drives both the animations and the
 * time between mouse moves, so speeds are exact.
 */
#include "app/ui/library/book_cover_transition.h"
#include "app/user_widget/book_detail_scroll_view.h"
#include "platform/animation_clock.h"
#include "tests/support/async_test.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <memory>

namespace {

using detail::BookCoverDetailRoute;

// The sheet is as tall as the view, so one pixel of drag is 1/400 of the route's animation value.
constexpr int kSheetHeight = 400;

class BookDetailScrollViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before any widget exists, so that the animations started later run on the manual
        // clock.
        AnimationClock::setDefaultClock(&clock);
        window = std::make_unique<QWidget>();
        window->resize(800, 600);
        window->show();
    }
    void TearDown() override
    {
        // The window and the objects queued for deletion go first, while the clock they may use is
        // still in place; only then is it taken out, as it dies with the fixture.
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        AnimationClock::setDefaultClock(nullptr);
    }
    static QWidget* tallContent()
    {
        auto* content = new QWidget;
        content->setMinimumHeight(2000);
        return content;
    }
    // Opens the details route holding a scroll view and lets it settle open.
    BookDetailScrollView* openSheet()
    {
        task = std::make_unique<QCoro::Task<std::optional<QVariant>>>(BookCoverTransition::showSheet(
            window.get(),
            []() {
                auto* view = new BookDetailScrollView(tallContent());
                view->setFixedHeight(kSheetHeight);
                return view;
            },
            BookCoverTransition::SheetOptions{}));
        settle();
        route = BookCoverDetailRoute::openOver(window.get());
        return route ? route->findChild<BookDetailScrollView*>() : nullptr;
    }
    // Moves time far enough for an animation to end, then carries out pending deleteLater() calls,
    // which is what turns the route pointer null after a close.
    void settle()
    {
        clock.advance(1000);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // A drag on the view's viewport in steps of 20 px, `msPerStep` apart.
    void drag(BookDetailScrollView* view, int distance, double msPerStep)
    {
        QWidget* target = view->viewport();
        // The finger's place on the screen: the view moves under it with the sheet.
        const QPointF origin = target->mapToGlobal(QPointF(0, 0));
        const auto send = [target, origin](QEvent::Type type, int y, Qt::MouseButtons buttons) {
            const QPointF local(50, y);
            QMouseEvent event(type, local, origin + local, Qt::LeftButton, buttons, Qt::NoModifier);
            QApplication::sendEvent(target, &event);
        };
        send(QEvent::MouseButtonPress, 10, Qt::LeftButton);
        // Time passes before each move, so 20 px in 10 ms is read as 2000 px/s. Distances are
        // multiples of 20, so the last move lies where the button is released.
        for (int moved = 20; moved <= distance; moved += 20) {
            clock.advance(msPerStep);
            send(QEvent::MouseMove, 10 + moved, Qt::LeftButton);
        }
        send(QEvent::MouseButtonRelease, 10 + distance, Qt::NoButton);
    }

    ManualAnimationClock clock;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<QCoro::Task<std::optional<QVariant>>> task;
    QPointer<BookCoverDetailRoute> route;
};

TEST_F(BookDetailScrollViewTest, ADragPastTheTopScrollsFirstThenLowersTheSheet)
{
    BookDetailScrollView* view = openSheet();
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(route->sheet()->height(), kSheetHeight);
    view->verticalScrollBar()->setValue(30);

    // One step of 50: the content takes 30 to its top, the sheet the other 20.
    view->applyUserDrag(50);
    EXPECT_EQ(view->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(view->isDraggingSheet());
    EXPECT_NEAR(route->animationValue(), 1.0 - 20.0 / kSheetHeight, 1e-9);
    // Upwards while lowered: the sheet rises first, then the content scrolls.
    view->applyUserDrag(-60);
    // Of the 60 px upwards, 20 bring the sheet back to fully open and the other 40 scroll the
    // content.
    EXPECT_DOUBLE_EQ(route->animationValue(), 1.0);
    EXPECT_EQ(view->verticalScrollBar()->value(), 40);
    // True although the sheet is already fully open again: the sheet drag lasts until it is ended,
    // and this call ends it.
    EXPECT_TRUE(view->endDrag(0));
    settle();
    EXPECT_FALSE(route->isPopped());
    EXPECT_FALSE(view->endDrag(0)) << "no sheet drag is left to end";
}

TEST_F(BookDetailScrollViewTest, ReleaseClosesBelowHalfOrOnAFastDownwardFling)
{
    const struct {
        int distance;
        double msPerStep;
        bool closes;
    } cases[] = {
        {160, 100, false}, // 60 % open, slow: springs back
        {240, 100, true},  // 40 % open
        {60, 10, true},    // 2000 px/s downwards from 85 % open
        {60, 40, false},   // 500 px/s: no fling
    };
    for (const auto& c : cases) {
        BookDetailScrollView* view = openSheet();
        ASSERT_NE(view, nullptr);
        // A new view starts at its top, so the whole distance lowers the sheet: 160 of 400 px
        // leave it 60 % open.
        drag(view, c.distance, c.msPerStep);
        // Checked before time moves on: the release itself decides, and the animation merely
        // follows.
        EXPECT_EQ(route->isPopped(), c.closes) << c.distance << " at " << c.msPerStep << " ms a step";
        settle();
        if (c.closes) {
            EXPECT_TRUE(route.isNull());
            EXPECT_FALSE(runTask(std::move(*task)).has_value());
        } else {
            ASSERT_FALSE(route.isNull());
            EXPECT_DOUBLE_EQ(route->animationValue(), 1.0);
            // A sheet that sprang back must be closed by hand, so that its task can finish and the
            // next case finds no older route on the window.
            route->pop();
            settle();
            runTask(std::move(*task));
        }
    }
}

TEST_F(BookDetailScrollViewTest, WithoutASheetADragPastTheTopMovesNothing)
{
    BookDetailScrollView view(tallContent(), window.get());
    view.setGeometry(0, 0, 400, 300);
    view.show();
    view.verticalScrollBar()->setValue(10);
    // The content takes 10 px to reach its top; the other 90 have no sheet to move and are
    // dropped.
    drag(&view, 100, 100);
    EXPECT_EQ(view.verticalScrollBar()->value(), 0);
    EXPECT_FALSE(view.isDraggingSheet());
    // And an upward drag scrolls the content as usual.
    view.applyUserDrag(-50);
    EXPECT_EQ(view.verticalScrollBar()->value(), 50);
}

} // namespace
