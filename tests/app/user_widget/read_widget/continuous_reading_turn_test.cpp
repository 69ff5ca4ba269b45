/*
 * Checks how a drag, a wheel run or a page-turn request at an end of the open book slides over to
 * its neighbour. Tests set `at`, which the turn object reads through its boundary callback, and
 * send events to a 1000 x 600 view. The installed opener only records the book id in opened(), so
 * the reader stays where it was and the slide has to return to rest afterwards. Slides follow the
 * fixture's clock, so a wait has to advance that clock as well as run the event loop, which
 * advanceUntil() and settled() do.
 */
#include "app/user_widget/read_widget/continuous_reading_turn.h"

#include "app/page_controller/continuous_reading_service.h"
#include "app/ui/reader_loading_overlay.h"
#include "platform/animation_clock.h"
#include "platform/cubic_bezier_curve.h"
#include "tests/app/user_widget/read_widget/continuous_reading_test_support.h"
#include "app/user_widget/desktop_dialog.h"
#include "platform/tarvo_error.h"
#include "tests/app/user_widget/user_widget_test_support.h"

#include <QDir>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QWheelEvent>

namespace {

using Service = ContinuousReadingService;
using Boundary = ContinuousReadingBoundary;

// Shared by the plain-function opener and the tests. It is static and so lasts from test to test,
// which is why SetUp clears it.
std::optional<qint64>& opened()
{
    static std::optional<qint64> id;
    return id;
}

QCoro::Task<> recordOpen(QPointer<QWidget>, QString, Book book, Service::Transition, std::function<QCoro::Task<>()> done)
{
    // The callback may be empty, and calling an empty std::function throws. It is awaited before
    // the id is stored, so once opened() has a value the callback has finished.
    if (done) {
        co_await done();
    }
    opened() = book.bookId;
}

QCoro::Task<> failOpen(QPointer<QWidget>, QString, Book, Service::Transition, std::function<QCoro::Task<>()>)
{
    throw FormatError(QStringLiteral("No such book"));
    // Makes this a coroutine, so the exception arrives when the task is awaited and not at the
    // call.
    co_return;
}

class ContinuousReadingTurnTest : public MainPageTest {
protected:
    void SetUp() override
    {
        MainPageTest::SetUp();
        Service::reset();
        opened().reset();
        Service::setLocalOpener(recordOpen);
        // Ids 20 to 22 with 21 open: the end leads to 22 and the start to 20.
        setThreeBookContext(20, QStringLiteral("Part %1"));
        view = new QWidget(page.get());
        // With a width of 1000, progress is the horizontal drag in thousandths: 40 px gives 0.04.
        view->resize(1000, 600);
        view->show();
        turn = new ContinuousReadingTurn(view);
        // Reads the member at the time of the call, so a test can change the boundary in the
        // middle of a gesture.
        turn->boundary = [this] { return at; };
    }
    void TearDown() override
    {
        Service::reset();
        MainPageTest::TearDown();
    }
    void mouse(QEvent::Type type, QPointF point, Qt::MouseButtons buttons)
    {
        // In Qt a move names no button of its own; the held ones are given in `buttons` only.
        QMouseEvent event(type, point, view->mapToGlobal(point), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, {});
        event.setTimestamp(++timestamp);
        QCoreApplication::sendEvent(view, &event);
    }
    // Moves in two steps, half way and then the full distance. With `release` false the button
    // stays down so the state during the drag can be checked, and the test sends the release
    // itself.
    void drag(QPointF by, bool release = true)
    {
        const QPointF start(500, 300);
        mouse(QEvent::MouseButtonPress, start, Qt::LeftButton);
        mouse(QEvent::MouseMove, start + by / 2, Qt::LeftButton);
        mouse(QEvent::MouseMove, start + by, Qt::LeftButton);
        if (release) {
            mouse(QEvent::MouseButtonRelease, start + by, Qt::NoButton);
        }
    }
    void wheel(int pixelsDown, Qt::KeyboardModifiers modifiers = {})
    {
        // Qt's deltas are negative when the wheel scrolls down, so the sign is turned: wheel(30)
        // means 30 px towards the end of the book.
        QWheelEvent event(QPointF(500, 300), view->mapToGlobal(QPointF(500, 300)), QPoint(0, -pixelsDown), QPoint(0, -pixelsDown * 3),
                          Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        event.setTimestamp(++timestamp); // repeats of one event are told apart by their time
        QCoreApplication::sendEvent(view, &event);
    }
    // The slides run on the fixture's clock: it moves on a frame at each check.
    bool advanceUntil(const std::function<bool()>& done)
    {
        return processEventsUntil([&] {
            // The clock moves before the check, so done() sees the state after the 16 ms step.
            clock.advance(16);
            return done();
        });
    }
    // At rest means no opening under way, the page back in place and no target left. This also
    // holds before anything has started, so tests that expect an opening wait for opened() first.
    bool settled()
    {
        return advanceUntil([this] { return !turn->isOpening() && turn->progress() == 0 && !turn->incomingTarget(); });
    }

    QWidget* view = nullptr;
    ContinuousReadingTurn* turn = nullptr;
    quint64 timestamp = 0;
    std::optional<Boundary> at = Boundary::end;
};

TEST(ContinuousReadingTurnRulesTest, DistancesAndSettleTimes)
{
    // The three widths fit 18 % of the width held between 48 and 96: 300 gives 54, while 1000
    // would give 180 and 100 would give 18.
    EXPECT_EQ(ContinuousReadingTurn::openingDistance(1000), 96);
    EXPECT_EQ(ContinuousReadingTurn::openingDistance(300), 54);
    EXPECT_EQ(ContinuousReadingTurn::openingDistance(100), 48);
    EXPECT_EQ(ContinuousReadingTurn::settleDurationMs(1.0), 160); // reduced effects when unset
    EXPECT_EQ(ContinuousReadingTurn::settleDurationMs(0.1), 40);
}

TEST_F(ContinuousReadingTurnTest, AShortDragShowsTheCardAndSpringsBack)
{
    // 40 px is short of the 96 px opening distance for this width, so the release below must
    // spring back.
    drag(QPointF(-40, 0), false);
    EXPECT_NEAR(turn->progress(), 0.04, 1e-9);
    ASSERT_TRUE(turn->incomingTarget());
    EXPECT_EQ(turn->incomingTarget()->index, 2);
    ASSERT_TRUE(turn->card());
    EXPECT_TRUE(turn->card()->isVisible());
    mouse(QEvent::MouseButtonRelease, QPointF(460, 300), Qt::NoButton);
    ASSERT_TRUE(settled());
    EXPECT_FALSE(turn->incomingTarget());
    EXPECT_FALSE(opened());
}

TEST_F(ContinuousReadingTurnTest, DragsOnThePagesInsideTheViewCount)
{
    auto* pageInside = new QWidget(view);
    pageInside->setGeometry(view->rect());
    pageInside->show();
    // Same as mouse(), but sent to the child. The child covers the view from its origin, so the
    // view's mapping to global coordinates is right for it too.
    const auto send = [&](QEvent::Type type, QPointF point, Qt::MouseButtons buttons) {
        QMouseEvent event(type, point, view->mapToGlobal(point), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          buttons, {});
        event.setTimestamp(++timestamp);
        QCoreApplication::sendEvent(pageInside, &event);
    };
    send(QEvent::MouseButtonPress, QPointF(500, 300), Qt::LeftButton);
    send(QEvent::MouseMove, QPointF(400, 300), Qt::LeftButton);
    EXPECT_NEAR(turn->progress(), 0.1, 1e-9);
    send(QEvent::MouseMove, QPointF(300, 300), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, QPointF(300, 300), Qt::NoButton);
    ASSERT_TRUE(advanceUntil([] { return opened().has_value(); }));
    ASSERT_TRUE(settled());
}

TEST_F(ContinuousReadingTurnTest, ADragAcrossTheAxisNeverShowsACard)
{
    // The 120 px sideways would be enough to open a book; the larger 150 px downwards makes it a
    // drag across the axis.
    drag(QPointF(-120, 150), false);
    EXPECT_EQ(turn->progress(), 0);
    EXPECT_FALSE(turn->incomingTarget());
    mouse(QEvent::MouseButtonRelease, QPointF(380, 450), Qt::NoButton);
    ASSERT_TRUE(settled());
    EXPECT_FALSE(opened());
}

TEST_F(ContinuousReadingTurnTest, AFarDragOpensTheNextBookAndAMidBookDragNothing)
{
    drag(QPointF(-120, 0));
    ASSERT_TRUE(advanceUntil([] { return opened().has_value(); }));
    EXPECT_EQ(*opened(), 22);
    ASSERT_TRUE(settled());

    opened().reset();
    at = std::nullopt;
    // Much farther than the drag that opened a book above, so only the absent boundary can hold it
    // back.
    drag(QPointF(-300, 0));
    ASSERT_TRUE(settled());
    EXPECT_FALSE(opened());
}

TEST_F(ContinuousReadingTurnTest, TurnRequestsPastAnEndOpenTheNeighbour)
{
    at = Boundary::start;
    EXPECT_FALSE(turn->turn(true)); // forward from the first page is the reader's own turn
    EXPECT_TRUE(turn->turn(false));
    ASSERT_TRUE(advanceUntil([] { return opened().has_value(); }));
    EXPECT_EQ(*opened(), 20);
    ASSERT_TRUE(settled());

    runTask(controller->putData(QStringLiteral("continuousReadingMode"), QStringLiteral("button")));
    EXPECT_FALSE(turn->turn(false));
    // Puts the mode back, so that the refusal below comes from canTurn and not from the mode.
    runTask(controller->putData(QStringLiteral("continuousReadingMode"), QStringLiteral("pageTurn")));
    // The other tests leave this callback unset, and turns go through there.
    turn->canTurn = [] { return false; }; // zoomed, loading or a menu open
    EXPECT_FALSE(turn->turn(false));
}

TEST_F(ContinuousReadingTurnTest, AWheelRunThatReachesTheEndDoesNotCarryOn)
{
    at = std::nullopt; // mid-book when the run begins
    wheel(30);
    at = Boundary::end; // the reader scrolled to its end within the run
    // 60 px would open the book in a run that began at the end, as the 50 px further down show.
    // Here the run began mid-book and stays without effect.
    wheel(60);
    EXPECT_FALSE(turn->isOpening());
    // Ends the run directly, so the test need not wait for the rest period.
    turn->endWheelRun(); // 200 ms of rest
    wheel(30);
    wheel(-10); // a reversal restarts the distance
    // Counts from the reversal: 40 is not yet enough, and the 10 below make 50, which opens. Had
    // the distance not restarted, 30 - 10 + 40 = 60 would have opened the book here.
    wheel(40);
    EXPECT_FALSE(turn->isOpening());
    wheel(10);
    EXPECT_TRUE(turn->isOpening());
    ASSERT_TRUE(advanceUntil([] { return opened().has_value(); }));
    ASSERT_TRUE(settled());
}

TEST_F(ContinuousReadingTurnTest, TheWheelWithControlHeldNeverOpens)
{
    // Twice the 50 px that open a book without the modifier.
    wheel(100, Qt::ControlModifier);
    EXPECT_FALSE(turn->isOpening());
}

TEST_F(ContinuousReadingTurnTest, AFailedOpeningIsShownAndTheOldBookStays)
{
    Service::setLocalOpener(failOpen);
    // True means the request was taken over, not that the book opened: the failure comes later,
    // while the task runs.
    EXPECT_TRUE(turn->turn(true));
    ASSERT_TRUE(settled());
    EXPECT_TRUE(DesktopDialog::topmostOver(page.get()));
    ASSERT_TRUE(Service::current());
    EXPECT_EQ(Service::current()->currentIndex, 1);
}

TEST_F(ContinuousReadingTurnTest, TheCardShowsTheNeighboursCoverWhileThePageSlidesOutOnTheClock)
{
    // The library keeps the next book's cover as documents/image/<id>.jpg.
    QTemporaryDir documents;
    ASSERT_TRUE(QDir(documents.path()).mkpath(QStringLiteral("image")));
    QImage cover(400, 600, QImage::Format_RGB32);
    // One flat colour, so a single pixel identifies the cover. JPEG is lossy, hence the tolerance
    // of 12 per channel below.
    cover.fill(QColor(200, 30, 30));
    ASSERT_TRUE(cover.save(documents.filePath(QStringLiteral("image/22.jpg")), "JPG"));
    QList<Book> books;
    for (int i = 0; i < 3; ++i) {
        Book book;
        book.bookId = 20 + i;
        book.name = QStringLiteral("Part %1").arg(i + 1);
        books << book;
    }
    // Same ids and names as the context from SetUp, but with the temporary folder as the documents
    // path, where the cover is found.
    Service::setContext(Service::localBooks(documents.path(), books, 1, QStringLiteral("local_series_1_null")));

    auto* pageArea = new QWidget(view);
    pageArea->setGeometry(view->rect());
    pageArea->show();
    turn->outgoing = [pageArea] { return pageArea; };

    drag(QPointF(-100, 0), false);
    EXPECT_EQ(pageArea->x(), -100) << "the page follows the drag out to the left";
    ReaderLoadingOverlay* card = turn->card();
    ASSERT_TRUE(card);
    EXPECT_EQ(card->x(), 900) << "the card comes in from the right";
    // The cover arrives through the event loop. This wait does not advance the clock as
    // advanceUntil() would, so the drag stays at 0.1.
    ASSERT_TRUE(processEventsUntil([card] { return card->hasCoverImage(); }));
    const QImage shown = card->grab().toImage();
    // The grabbed image is in device pixels and coverRect() in logical ones, so the point is
    // scaled by the pixel ratio.
    const QColor centre = shown.pixelColor((card->coverRect().center() * shown.devicePixelRatio()).toPoint());
    EXPECT_NEAR(centre.red(), 200, 12);
    EXPECT_NEAR(centre.green(), 30, 12);
    EXPECT_NEAR(centre.blue(), 30, 12);

    // Released past the opening distance: both slide on as the clock runs.
    mouse(QEvent::MouseButtonRelease, QPointF(400, 300), Qt::NoButton);
    ASSERT_TRUE(turn->isOpening());
    // The drag has covered 0.1 of the width, so 0.9 is left to slide, and the duration is the one
    // for that remainder.
    const double durationMs = ContinuousReadingTurn::settleDurationMs(0.9);
    clock.advance(durationMs / 2);
    // The curve is applied to the remaining 0.9 only and starts from the 0.1 where the finger let
    // go.
    const double halfway = 0.1 + 0.9 * Curves::easeOutCubic.transform(0.5);
    EXPECT_NEAR(turn->progress(), halfway, 1e-6);
    EXPECT_EQ(pageArea->x(), -static_cast<int>(std::lround(halfway * 1000)));
    EXPECT_EQ(card->x(), static_cast<int>(std::lround((1 - halfway) * 1000)));
    // One and a half durations have now passed, so the slide is over and the page stands exactly
    // one width to the left, not beyond it.
    clock.advance(durationMs);
    EXPECT_EQ(pageArea->x(), -1000);
    ASSERT_TRUE(advanceUntil([] { return opened().has_value(); }));
    EXPECT_EQ(*opened(), 22);
    // The reader stayed (the opener only recorded): everything springs back into place.
    ASSERT_TRUE(settled());
    EXPECT_EQ(pageArea->pos(), QPoint(0, 0));
}

} // namespace

