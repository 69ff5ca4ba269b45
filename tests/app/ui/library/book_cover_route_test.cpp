/*
 * Checks the modal route that shows book details, and the cover picture that flies to and from it,
 * on a clock stepped by hand so that positions can be read in mid-animation. A test opens a sheet
 * over an 800 by 600 window, looks the route up through that window, then advances the clock or
 * sends mouse events to the sheet. The task handed back on opening is run last, since it yields
 * the value the sheet closed with, or none. Nothing moves between two calls that advance the
 * clock, so the order of advance and check matters throughout.
 */
#include "app/page_controller/book_info_sheets.h"
#include "app/ui/library/book_cover_transition.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "platform/animation_clock.h"
#include "tests/support/async_test.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QSignalSpy>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace {

using detail::BookCoverDetailRoute;

class BookCoverRouteTest : public ::testing::Test {
protected:
    // The clock goes in before a widget exists, so animations started later read it. With the
    // window 600 high, content 300 high should come to rest at y 300.
    void SetUp() override
    {
        AnimationClock::setDefaultClock(&clock);
        window = std::make_unique<QWidget>();
        window->resize(800, 600);
        window->show();
        context = new QWidget(window.get());
        context->setGeometry(0, 0, 800, 600);
    }
    void TearDown() override
    {
        // The order matters: the window and what it still posted for deletion go while the clock
        // is installed, and the default is put back last because the clock dies with the fixture.
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        AnimationClock::setDefaultClock(nullptr);
    }
    // Returns a factory, not a widget: the height is captured by value and each call builds a new
    // widget for the sheet to show.
    static std::function<QWidget*()> content(int height)
    {
        return [height]() {
            auto* widget = new QWidget;
            widget->setObjectName(QStringLiteral("routeContent"));
            widget->setFixedHeight(height);
            return widget;
        };
    }
    // Looks the route up anew each time; null means none is open, and a popped route no longer
    // counts.
    BookCoverDetailRoute* route() const { return BookCoverDetailRoute::openOver(window.get()); }
    void settle()
    {
        // One step of 1000 ms outlasts the longest run used here, 250 ms. Deferred deletions are
        // then carried out by hand, because no event loop does it between two statements of a
        // test.
        clock.advance(1000);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Positions are local to the sheet and mapped to the screen when sent, so the same y means
    // another screen position once the sheet has moved. Steps are 20 px, so the distance should be
    // a multiple of 20 for the last move to reach toY. From 10 to 110 at 100 ms per step makes
    // five moves at 0.2 px per ms.
    void drag(QWidget* sheet, int fromY, int toY, double msPerStep)
    {
        const auto send = [sheet](QEvent::Type type, int y, Qt::MouseButtons buttons) {
            const QPointF local(50, y);
            QMouseEvent event(type, local, sheet->mapToGlobal(local), Qt::LeftButton, buttons, Qt::NoModifier);
            QApplication::sendEvent(sheet, &event);
        };
        send(QEvent::MouseButtonPress, fromY, Qt::LeftButton);
        const int step = toY > fromY ? 20 : -20;
        for (int y = fromY + step; step > 0 ? y <= toY : y >= toY; y += step) {
            clock.advance(msPerStep);
            send(QEvent::MouseMove, y, Qt::LeftButton);
        }
        // No time passes between the last move and the release.
        send(QEvent::MouseButtonRelease, toY, Qt::NoButton);
    }

    ManualAnimationClock clock;
    std::unique_ptr<QWidget> window;
    QWidget* context = nullptr;
};

TEST_F(BookCoverRouteTest, SheetSlidesUpOnTheCurveAndClosesWithItsValue)
{
    BookCoverTransition::SheetOptions options;
    // 400 wide in a window of 800 leaves x at (800 - 400) / 2 = 200; the height limit is far above
    // the content's 300 and has no effect.
    options.constraints = QSize(400, 10000);
    QCoro::Task<std::optional<QVariant>> task = BookCoverTransition::showSheet(context, content(300), options);
    BookCoverDetailRoute* open = route();
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->duration(), 250);
    EXPECT_EQ(open->reverseDuration(), 200);
    EXPECT_EQ(open->barrierColor().rgb(), QColor(Qt::black).rgb());
    EXPECT_EQ(open->barrierColor().alpha(), qRound(0.54 * 255));
    EXPECT_FALSE(open->barrierLabel().isEmpty());
    EXPECT_FALSE(open->dragging());
    // Bottom centre, at most the constraints' width, below the window's edge at first.
    EXPECT_EQ(open->sheet()->geometry(), QRect(200, 600, 400, 300));

    // 125 of 250 ms is progress 0.5. The top travels from 600 to 300, so a curve value near 0.78
    // puts it at about 366; the tolerance of 1 allows for whole pixels.
    clock.advance(125);
    const double forward = BookCoverTransition::curve().valueForProgress(0.5);
    EXPECT_NEAR(open->sheetValue(), forward, 1e-6);
    EXPECT_NEAR(open->sheet()->y(), 300 + 300 * (1 - forward), 1.0);
    clock.advance(125);
    EXPECT_EQ(open->status(), BookCoverDetailRoute::Status::completed);
    EXPECT_EQ(open->sheet()->geometry(), QRect(200, 300, 400, 300));

    // Closing runs the flipped curve: half the time leaves the sheet mostly gone.
    QPointer<BookCoverDetailRoute> alive(open);
    // The raw pointer is good until the closing run ends; after settle() only the QPointer may be
    // asked. 100 of the 200 ms closing time is again progress 0.5.
    open->pop(QVariant(7));
    clock.advance(100);
    EXPECT_NEAR(open->sheetValue(), 1 - forward, 1e-6);
    EXPECT_LT(open->sheetValue(), 0.5);
    settle();
    EXPECT_TRUE(alive.isNull());
    const std::optional<QVariant> value = runTask(std::move(task));
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->toInt(), 7);
}

TEST_F(BookCoverRouteTest, DragEndsTheGestureOnlyOnceTheSheetHasSettled)
{
    QCoro::Task<std::optional<QVariant>> task =
        BookCoverTransition::showSheet(context, content(300), BookCoverTransition::SheetOptions{});
    BookCoverDetailRoute* open = route();
    ASSERT_NE(open, nullptr);
    // The opening run must be over before the spies attach, so that what they count comes from the
    // drags alone.
    settle();
    QSignalSpy started(open, &BookCoverDetailRoute::userGestureStarted);
    QSignalSpy ended(open, &BookCoverDetailRoute::userGestureEnded);

    // A slow drag of a third of the height springs back.
    drag(open->sheet(), 10, 110, 100);
    EXPECT_EQ(started.count(), 1);
    EXPECT_TRUE(open->dragging());
    EXPECT_TRUE(open->listensToStatus());
    EXPECT_EQ(ended.count(), 0);
    EXPECT_EQ(open->status(), BookCoverDetailRoute::Status::forward);
    settle();
    EXPECT_FALSE(open->dragging());
    EXPECT_FALSE(open->listensToStatus());
    EXPECT_EQ(ended.count(), 1);
    EXPECT_EQ(open->status(), BookCoverDetailRoute::Status::completed);
    EXPECT_FALSE(open->isPopped());

    // A short fast flick closes it without a value; so does a slow drag past half.
    drag(open->sheet(), 10, 70, 10);
    EXPECT_TRUE(open->isPopped());
    QPointer<BookCoverDetailRoute> alive(open);
    settle();
    EXPECT_TRUE(alive.isNull());
    // The spy keeps its count although the route it watched has been deleted.
    EXPECT_EQ(ended.count(), 2);
    EXPECT_FALSE(runTask(std::move(task)).has_value());

    QCoro::Task<std::optional<QVariant>> second =
        BookCoverTransition::showSheet(context, content(300), BookCoverTransition::SheetOptions{});
    settle();
    // 180 of 300 px is 0.6 of the height at the slow 0.2 px per ms, so here the distance closes
    // the sheet, not the speed. The lookup gives null right after the release, before the closing
    // run has had any time.
    drag(route()->sheet(), 10, 190, 100);
    EXPECT_TRUE(route() == nullptr);
    settle();
    EXPECT_FALSE(runTask(std::move(second)).has_value());
}

TEST_F(BookCoverRouteTest, DisposedMidDragStillEndsTheGesture)
{
    QCoro::Task<std::optional<QVariant>> task =
        BookCoverTransition::showSheet(context, content(200), BookCoverTransition::SheetOptions{});
    BookCoverDetailRoute* open = route();
    settle();
    QSignalSpy ended(open, &BookCoverDetailRoute::userGestureEnded);
    // The drag is begun and moved but never finished, so the one end signal has to come from the
    // deletion itself. The waiting task must finish too, without a value.
    open->dragStart();
    open->dragUpdate(50);
    delete open;
    EXPECT_EQ(ended.count(), 1);
    EXPECT_FALSE(runTask(std::move(task)).has_value());
}

TEST_F(BookCoverRouteTest, CoverFliesIntoTheDetailsAndBackWhenTheyClose)
{
    auto* cell = new QWidget(context);
    cell->setGeometry(20, 20, 100, 140);
    cell->show();
    const BookCoverTransition transition = BookCoverTransition::localBook(context, 9);
    QPointer<QWidget> owner(cell);
    // The wrapped source is the cell, its rectangle on the screen and a picture of it, the last
    // two as functions so that they are worked out when asked for.
    transition.wrap({owner, [owner]() { return QRect(owner->mapToGlobal(QPoint(0, 0)), owner->size()); },
                     [owner]() { return owner->grab().toImage(); }});

    // No cover file: the default cover stands in, the details open with 240 ms each way.
    QCoro::Task<std::optional<QVariant>> task =
        BookCoverTransition::show(context, QStringLiteral("/no/such/cover.jpg"), transition, content(300),
                                  BookCoverTransition::SheetOptions{});
    // Unlike showSheet, this call first tries to load the cover, so the route appears only after
    // events have run.
    ASSERT_TRUE(processEventsUntil([this]() { return route() != nullptr; }));
    BookCoverDetailRoute* open = route();
    EXPECT_EQ(open->duration(), BookCoverTransition::showDuration);
    EXPECT_EQ(open->reverseDuration(), BookCoverTransition::showDuration);
    auto* in = window->findChild<BookCoverFlight*>();
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->durationMs(), BookCoverTransition::showDuration);
    clock.advance(120);
    EXPECT_NEAR(in->progress(), BookCoverTransition::curve().valueForProgress(0.5), 1e-6);
    settle();
    EXPECT_EQ(window->findChild<BookCoverFlight*>(), nullptr);

    // Closed by a drag: the cover flies back to its cell.
    drag(open->sheet(), 10, 250, 100);
    auto* back = window->findChild<BookCoverFlight*>();
    ASSERT_NE(back, nullptr);
    settle();
    EXPECT_EQ(window->findChild<BookCoverFlight*>(), nullptr);
    EXPECT_FALSE(runTask(std::move(task)).has_value());
}

TEST_F(BookCoverRouteTest, StandardSheetOpensInTheRouteWhenAsked)
{
    DefaultModalBottomSheet::Options options;
    options.context = context;
    options.title = QStringLiteral("Sheet");
    options.fixedHeight = 250;
    options.builder = []() { return new QWidget; };
    options.coverTransition = true;
    int closed = 0;
    options.onClosed = [&closed]() { ++closed; };
    QCoro::Task<std::optional<QVariant>> task = DefaultModalBottomSheet::showForResult(options);
    BookCoverDetailRoute* open = route();
    ASSERT_NE(open, nullptr);
    // The standard sheet's own lookup must not find it: in this mode the sheet lives in the route.
    // Its top is 600 - 250 = 350, and without a width limit it spans all 800.
    EXPECT_EQ(DefaultModalBottomSheet::openOver(window.get()), nullptr);
    settle();
    EXPECT_EQ(open->sheet()->geometry(), QRect(0, 350, 800, 250));
    open->findChild<QToolButton*>(QStringLiteral("DefaultModalBottomSheetClose"))->click();
    settle();
    EXPECT_FALSE(runTask(std::move(task)).has_value());
    EXPECT_EQ(closed, 1);
}

TEST_F(BookCoverRouteTest, BookDetailsUseTheRouteOnceADetailsPageIsGiven)
{
    int presented = 0;
    // Presenter and builder are static and outlive the test, while their lambdas refer to local
    // variables, hence the two resets at the end.
    BookInfoSheets::setPresenter([&presented](const BookInfoRequest&) { ++presented; });
    BookInfoRequest request;
    request.context = context;
    request.book.bookId = 3;
    BookInfoSheets::show(request);
    EXPECT_EQ(presented, 1);
    EXPECT_EQ(route(), nullptr);

    QList<qint64> built;
    BookInfoSheets::setDetailsBuilder([&built](const BookInfoRequest& shown) {
        built.append(shown.book.bookId);
        return new QWidget;
    });
    // With a builder set, the same request no longer reaches the presenter, whose count stays at
    // 1.
    BookInfoSheets::show(request);
    ASSERT_TRUE(processEventsUntil([this]() { return route() != nullptr; }));
    EXPECT_EQ(built, QList<qint64>{3});
    EXPECT_EQ(presented, 1);
    route()->pop();
    settle();
    BookInfoSheets::setDetailsBuilder(nullptr);
    BookInfoSheets::setPresenter(nullptr);
}

} // namespace
