/*
 * Drives the page turn controller through whole turns and drags without a real book or real time.
 * A harness wires it to a fake session, a hand-moved clock and callbacks that log commits,
 * recorded scenes and errors. A test starts a turn or drag, drains the event queue, moves the
 * clock and then awaits the returned task. The outcome is read from the committed directions, from
 * whether the scenes were disposed and from whether each prefetch pause was matched by a resume.
 * Two smaller tests check the duration scaling and the release threshold by themselves.
 */
#include "reader_core/src/layout/reader_page_transition/native_page_turn_controller.h"

#include "reader_core/src/layout/reader_page_transition/native_page_turn_gesture.h"
#include "tests/support/async_test.h"

#include <QPainter>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// A session of ten pages that moves only when the page commits a turn.
class FakeSession : public PageTurnSession {
public:
    int page = 5;
    int pageCount = 10;
    QSizeF viewport{400, 600};
    QString direction = QStringLiteral("ltr");
    bool doublePage = false;
    bool isScrolled = false;
    int pauses = 0;
    int resumes = 0;
    int previews = 0;
    // While set, a preview waits here until the test completes it, which holds a turn in its
    // preparing stage.
    std::optional<Completer<void>> previewGate;
    bool previewFails = false;

    std::optional<QString> location() const override { return QStringLiteral("page %1").arg(page); }
    QSizeF viewportSize() const override { return viewport; }
    QString readDirection() const override { return direction; }
    bool rightToLeft() const override { return false; }
    bool isDoublePage() const override { return doublePage; }
    bool scrolled() const override { return isScrolled; }
    bool atBookStart() const override { return page == 0; }
    bool atBookEnd() const override { return page == pageCount - 1; }
    QColor pageBackgroundColor() const override { return Qt::white; }
    std::function<void()> pausePrefetch() override
    {
        ++pauses;
        // The returned function is the release of this one pause, so equal counts of pauses and
        // resumes mean that none was left open or released twice.
        return [this] { ++resumes; };
    }
    QCoro::Task<ReaderPageScenePtr> previewPage(bool forward, PreviewBuild build) override
    {
        return preview(this, forward, std::move(build));
    }

private:
    // The builder is taken by value, so it lives in the coroutine's frame and can still be called
    // after the wait at the gate.
    static QCoro::Task<ReaderPageScenePtr> preview(FakeSession* self, bool forward, PreviewBuild build)
    {
        ++self->previews;
        if (self->previewGate) {
            co_await self->previewGate->future();
        }
        if (self->previewFails) {
            throw StateError(QStringLiteral("Preview failed"));
        }
        const int next = self->page + (forward ? 1 : -1);
        // Past either end there is no neighbour and the result is a null scene: from page 9 of 10,
        // forward gives 10.
        if (next < 0 || next >= self->pageCount) {
            co_return ReaderPageScenePtr();
        }
        ReaderPageScenePtr scene = build(std::make_shared<ReaderLayoutPage>(self->viewport));
        co_return scene;
    }
};

// The callbacks capture this, so a harness must stay where it was built.
struct Harness {
    FakeSession session;
    ManualAnimationClock clock;
    PageTurnAnimationSpeed speed = PageTurnAnimationSpeed::medium;
    std::vector<bool> commits;
    std::vector<ReaderPageScenePtr> recorded;
    std::vector<QString> errors;
    int rebuilds = 0;
    // Declared last and so destroyed first, while the session, clock and logs it points to still
    // exist.
    std::unique_ptr<NativePageTurnController> controller;

    Harness()
    {
        NativePageTurnController::Inputs inputs;
        inputs.session = &session;
        inputs.recordScene = [this](const std::shared_ptr<const ReaderLayoutPage>&) {
            auto scene = std::make_shared<ReaderPageScene>(
                [](QPainter& canvas) { canvas.fillRect(QRectF(0, 0, 400, 600), Qt::gray); }, session.viewport, 1.0);
            // Keeps a share of the scene, so a test can still ask whether it was disposed after
            // the controller has let go of it.
            recorded.push_back(scene);
            return scene;
        };
        inputs.commitTurn = [this](bool forward) { return commit(this, forward); };
        inputs.requestRebuild = [this] { ++rebuilds; };
        inputs.reportError = [this](std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const TarvoError& e) {
                errors.push_back(e.message());
            }
        };
        inputs.animationSpeed = [this] { return speed; };
        inputs.clock = &clock;
        controller = std::make_unique<NativePageTurnController>(std::move(inputs));
    }

    // Moves the session's page as a real commit would. The harness comes in as a parameter because
    // a coroutine frame keeps parameters but not the captures of a lambda.
    static QCoro::Task<> commit(Harness* self, bool forward)
    {
        self->commits.push_back(forward);
        self->session.page += forward ? 1 : -1;
        co_return;
    }

    // Lets queued work run, then moves the animation clock on in frames.
    void run(double milliseconds = 0)
    {
        // Draining first lets a turn just requested start its animation before time moves. run(50)
        // then steps 16, 16, 16 and 2 ms, while run() leaves the clock where it is.
        drainEvents();
        for (double t = 0; t < milliseconds; t += 16) {
            clock.advance(std::min(16.0, milliseconds - t));
            drainEvents();
        }
    }

    // Starts a drag and moves it once, letting each step run.
    void drag(QPointF origin, const char* mode, QPointF delta, double milliseconds = 0)
    {
        controller->startDrag(origin, QString::fromLatin1(mode));
        // The drag has to begin before it is moved here. Moving it while it still waits is a case
        // of its own, tested further down.
        run();
        controller->updateDrag(delta);
        run(milliseconds);
    }

    bool idle() const
    {
        return !controller->turning() && !controller->dragging() && !controller->currentScene()
               && !controller->targetScene();
    }
    bool scenesDisposed() const
    {
        // An empty list passes too, so this tells something only in tests where scenes were
        // recorded.
        return std::all_of(recorded.begin(), recorded.end(), [](const auto& s) { return s->disposed(); });
    }
};

} // namespace

TEST(PageTurnAnimationSpeedTest, ScalesDurationsToTheMicrosecond)
{
    struct Case {
        PageTurnAnimationSpeed speed;
        std::chrono::microseconds base;
        std::chrono::microseconds scaled;
    };
    // Fast takes two thirds of the base and slow one and a half times it. The results are rounded
    // to the nearest microsecond: 280 ms gives 186666.67, so 186667, and 200 ms gives 133333.33,
    // so 133333.
    for (const Case c : {Case{PageTurnAnimationSpeed::fast, 400ms, 266667us}, Case{PageTurnAnimationSpeed::fast, 280ms, 186667us},
                         Case{PageTurnAnimationSpeed::fast, 200ms, 133333us}, Case{PageTurnAnimationSpeed::medium, 280ms, 280ms},
                         Case{PageTurnAnimationSpeed::slow, 400ms, 600ms}, Case{PageTurnAnimationSpeed::slow, 200ms, 300ms}}) {
        EXPECT_EQ(scalePageTurnDuration(c.speed, c.base), c.scaled) << pageTurnAnimationSpeedText(c.speed).toStdString();
    }
    EXPECT_EQ(pageTurnAnimationSpeedText(PageTurnAnimationSpeed::slow), QStringLiteral("PageTurnAnimationSpeed.slow"));
}

TEST(NativePageTurnGestureTest, TurnsWhenFarEnoughOrFlungItsOwnWay)
{
    struct Case {
        double dx, width, velocity;
        bool turns;
    };
    // The distances fit 0.15 of the width held between 48 and 96: width 400 needs 60, width 200
    // would need 30 but is raised to 48, and width 1000 would need 150 but is lowered to 96. A
    // fling of 300 turns sooner if it has the sign of the move, but not after a move of just 9.
    const std::vector<Case> cases = {
        {60, 400, 0, true},   {-59, 400, 0, false}, {48, 200, 0, true},    {47, 200, 0, false},
        {96, 1000, 0, true},  {95, 1000, 0, false}, {20, 400, 300, true},  {-20, 400, -300, true},
        {20, 400, 299, false}, {20, 400, -900, false}, {9, 400, 5000, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NativePageTurnGesture::shouldTurn(c.dx, c.width, c.velocity), c.turns)
            << c.dx << " on " << c.width << " at " << c.velocity;
    }
}

TEST(NativePageTurnControllerTest, SlideTurnAnimatesThenCommitsAndCleansUp)
{
    Harness h;
    std::vector<double> progress;
    QObject::connect(h.controller.get(), &NativePageTurnController::changed,
                     [&] { progress.push_back(h.controller->progress()); });
    auto done = h.controller->turn(true, QStringLiteral("slide"));
    h.run();
    EXPECT_TRUE(h.controller->turning());
    EXPECT_EQ(h.session.pauses, 1);
    ASSERT_TRUE(h.controller->currentScene());
    ASSERT_TRUE(h.controller->targetScene());
    EXPECT_TRUE(h.controller->targetScene()->image()); // rasterised when recorded
    EXPECT_EQ(h.controller->settleDuration(), 280ms);
    // A turn without a pointer is anchored at the middle of the right edge of the 400 by 600 page.
    EXPECT_EQ(h.controller->anchor(), QPointF(400, 300));
    EXPECT_TRUE(h.commits.empty());
    h.run(140);
    // Half of the 280 ms has passed, where the curve gives 1 - 0.5³ = 0.875.
    EXPECT_GT(h.controller->progress(), 0.5); // ease-out-cubic is past half at half time
    EXPECT_LT(h.controller->progress(), 1.0);
    h.run(200);
    runAwait(done);
    EXPECT_EQ(h.commits, std::vector<bool>{true});
    EXPECT_EQ(h.session.page, 6);
    // The last value is left out because the cleanup sets progress back to 0, which would break
    // the rising order.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end() - 1));
    EXPECT_TRUE(h.idle());
    EXPECT_TRUE(h.scenesDisposed());
    EXPECT_EQ(h.session.resumes, 1);
    EXPECT_EQ(h.controller->progress(), 0.0);
}

TEST(NativePageTurnControllerTest, DurationsFollowTheSpeedSetting)
{
    struct Case {
        PageTurnAnimationSpeed speed;
        const char* mode;
        std::chrono::microseconds settle;
    };
    for (const Case c : {Case{PageTurnAnimationSpeed::fast, "slide", 186667us}, Case{PageTurnAnimationSpeed::slow, "simulated", 600ms},
                         Case{PageTurnAnimationSpeed::medium, "cover", 280ms}}) {
        Harness h;
        h.speed = c.speed;
        auto done = h.controller->turn(true, QString::fromLatin1(c.mode));
        h.run();
        EXPECT_EQ(h.controller->settleDuration(), c.settle) << c.mode;
        // Stops 20 ms short of the end, where nothing may be committed yet. The 40 ms that follow
        // carry the clock past it.
        h.run(std::chrono::duration<double, std::milli>(c.settle).count() - 20);
        EXPECT_TRUE(h.commits.empty()) << c.mode;
        h.run(40);
        runAwait(done);
        EXPECT_EQ(h.commits.size(), 1u) << c.mode;
    }
}

TEST(NativePageTurnControllerTest, QuickTurnsAllCommitAndOnlyTheLastAnimates)
{
    Harness h;
    auto first = h.controller->turn(true, QStringLiteral("slide"));
    h.run(50); // the first is settling
    auto second = h.controller->turn(true, QStringLiteral("slide"));
    auto third = h.controller->turn(true, QStringLiteral("slide"));
    // The clock stands still here, so the two commits below cannot come from an animation running
    // out.
    h.run();
    // The first ended at once and committed; the second skipped its animation.
    runAwait(first);
    runAwait(second);
    EXPECT_EQ(h.commits.size(), 2u);
    EXPECT_EQ(h.session.page, 7);
    EXPECT_TRUE(h.controller->turning()); // the third animates in full
    h.run(300);
    runAwait(third);
    EXPECT_EQ(h.commits.size(), 3u);
    EXPECT_EQ(h.session.page, 8);
    // The turn that skipped its animation still paused the prefetch and released it.
    EXPECT_EQ(h.session.pauses, 3);
    EXPECT_EQ(h.session.resumes, 3);
    EXPECT_TRUE(h.scenesDisposed());
}

TEST(NativePageTurnControllerTest, CancelDuringASettleDropsEverything)
{
    Harness h;
    auto running = h.controller->turn(true, QStringLiteral("cover"));
    h.run(50);
    // The running turn already has its target scene by now, so the gate could hold up only the
    // queued turn.
    h.session.previewGate.emplace();
    auto queued = h.controller->turn(true, QStringLiteral("cover"));
    h.controller->cancel();
    h.run(400);
    h.session.previewGate->complete();
    h.run(400);
    runAwait(running);
    runAwait(queued);
    // The second request ended the running settle, but the cancel came before its commit;
    // the queued one never ran.
    EXPECT_TRUE(h.commits.empty());
    // The one preview belongs to the running turn; the queued one was dropped before it asked for
    // its target.
    EXPECT_EQ(h.session.previews, 1);
    EXPECT_TRUE(h.idle());
    EXPECT_TRUE(h.scenesDisposed());
    EXPECT_EQ(h.session.pauses, h.session.resumes);
}

TEST(NativePageTurnControllerTest, CancelWhileSettlingCommitsNothing)
{
    Harness h;
    auto running = h.controller->turn(true, QStringLiteral("simulated"));
    h.run(100);
    ASSERT_TRUE(h.controller->foldLine());
    h.controller->cancel();
    // Longer than the 400 ms settle, so a turn that had survived the cancel would have committed
    // by now.
    h.run(600);
    runAwait(running);
    EXPECT_TRUE(h.commits.empty());
    EXPECT_TRUE(h.idle());
    EXPECT_TRUE(h.scenesDisposed());
    EXPECT_EQ(h.session.resumes, 1);
}

TEST(NativePageTurnControllerTest, TurnsThatCannotOrMustNotHappen)
{
    {
        SCOPED_TRACE("forward at the last page");
        Harness h;
        h.session.page = 9;
        // Awaited without moving the clock: the turn ends before it pauses the prefetch or records
        // a scene.
        runAwait(h.controller->turn(true, QStringLiteral("slide")));
        EXPECT_TRUE(h.recorded.empty());
        EXPECT_EQ(h.session.pauses, 0);
    }
    {
        SCOPED_TRACE("the session jumps while the target is prepared");
        Harness h;
        h.session.previewGate.emplace();
        auto done = h.controller->turn(true, QStringLiteral("slide"));
        h.run();
        // The turn began at page 5 and location() now answers "page 2". Committing would move on
        // from a page the reader has already left.
        h.session.page = 2;
        h.session.previewGate->complete();
        h.run(400);
        runAwait(done);
        EXPECT_TRUE(h.commits.empty());
        EXPECT_TRUE(h.idle());
    }
    {
        SCOPED_TRACE("the viewport is resized during the settle");
        Harness h;
        auto done = h.controller->turn(true, QStringLiteral("slide"));
        h.run(100);
        // One unit of height is enough to drop the turn, although its animation was already
        // running.
        h.session.viewport = QSizeF(400, 601);
        h.run(400);
        runAwait(done);
        EXPECT_TRUE(h.commits.empty());
        EXPECT_EQ(h.session.resumes, 1);
    }
    {
        SCOPED_TRACE("none mode commits at once without scenes");
        Harness h;
        runAwait(h.controller->turn(false, QStringLiteral("none")));
        EXPECT_EQ(h.commits, std::vector<bool>{false});
        EXPECT_TRUE(h.recorded.empty());
    }
    {
        SCOPED_TRACE("a turn during a drag is ignored");
        Harness h;
        h.controller->startDrag(QPointF(300, 300), QStringLiteral("slide"));
        auto ignored = h.controller->turn(true, QStringLiteral("slide"));
        // The task is finished before the event queue runs, so the request is turned down at once
        // and not queued behind the drag.
        EXPECT_TRUE(ignored.isDone());
        h.run();
        EXPECT_TRUE(h.controller->dragging());
    }
}

TEST(NativePageTurnControllerTest, APreviewFailureFailsTheTurnAndResets)
{
    Harness h;
    h.session.previewFails = true;
    auto done = h.controller->turn(true, QStringLiteral("slide"));
    h.run();
    // The error reaches the caller through the turn's own task, after the scenes are dropped and
    // the prefetch is resumed.
    EXPECT_THROW(runAwait(done), StateError);
    EXPECT_TRUE(h.idle());
    EXPECT_EQ(h.session.resumes, 1);
    // The queue goes on with the next turn.
    h.session.previewFails = false;
    auto next = h.controller->turn(true, QStringLiteral("slide"));
    h.run(400);
    runAwait(next);
    EXPECT_EQ(h.commits.size(), 1u);
}

TEST(NativePageTurnControllerTest, SlideDragFollowsThePointerAndTurnsPastTheThreshold)
{
    Harness h;
    h.drag(QPointF(300, 300), "slide", QPointF(-40, 10));
    EXPECT_TRUE(h.controller->locked());
    EXPECT_TRUE(h.controller->forward());
    EXPECT_DOUBLE_EQ(h.controller->progress(), 0.1);
    // A slide drag counts from the anchor on the page edge, not from the finger: (400, 300) plus
    // (-40, 10). Progress is the distance over the width, 40 / 400.
    EXPECT_EQ(h.controller->position(), QPointF(360, 310));
    const size_t forwardScenes = h.recorded.size();
    EXPECT_EQ(forwardScenes, 2u);
    // Reversing past the origin records the scenes for the other way.
    h.controller->updateDrag(QPointF(30, 0));
    h.run();
    EXPECT_FALSE(h.controller->forward());
    EXPECT_EQ(h.recorded.size(), 4u);
    EXPECT_TRUE(h.recorded[0]->disposed());
    // Past the 60 units that a width of 400 asks for, so a release without speed turns back a
    // page.
    h.controller->updateDrag(QPointF(70, 0));
    auto released = h.controller->endDrag(false, 0);
    h.run(300);
    runAwait(released);
    EXPECT_EQ(h.commits, std::vector<bool>{false});
    EXPECT_TRUE(h.idle());
    EXPECT_EQ(h.session.pauses, h.session.resumes);
}

TEST(NativePageTurnControllerTest, ShortSlideDragSettlesBack)
{
    Harness h;
    h.drag(QPointF(300, 300), "cover", QPointF(-30, 0));
    // Fails both ways to turn: 30 is short of 60, and the speed of 100 is too low and points
    // against the move.
    auto released = h.controller->endDrag(false, 100);
    h.run();
    // Falling back takes 200 ms, shorter than the 280 ms of a full cover turn.
    EXPECT_EQ(h.controller->settleDuration(), 200ms);
    h.run(250);
    runAwait(released);
    EXPECT_TRUE(h.commits.empty());
    EXPECT_TRUE(h.idle());
}

TEST(NativePageTurnControllerTest, SimulatedDragLocksOnlyOnAFlatEnoughMove)
{
    {
        SCOPED_TRACE("never locks");
        Harness h;
        h.controller->startDrag(QPointF(350, 300), QStringLiteral("simulated"));
        h.run();
        // Flat but too short to lock. The next move is long enough but has a slope of 40 / 10 = 4.
        h.controller->updateDrag(QPointF(-7, 0));
        h.controller->updateDrag(QPointF(-10, 40)); // steeper than 0.35
        // Even a strong fling to the left cannot turn a page when the drag never locked. No scenes
        // were recorded either, as that waits for the lock.
        auto released = h.controller->endDrag(false, -2000);
        h.run(500);
        runAwait(released);
        EXPECT_TRUE(h.recorded.empty());
        EXPECT_TRUE(h.commits.empty());
    }
    {
        SCOPED_TRACE("locked leftwards, released right of the origin");
        Harness h;
        h.controller->startDrag(QPointF(350, 300), QStringLiteral("simulated"));
        h.run();
        h.controller->updateDrag(QPointF(-20, 0));
        h.run(50);
        EXPECT_TRUE(h.controller->locked());
        // The anchor takes its height from the origin of the drag and its x from the right edge of
        // the page.
        EXPECT_EQ(h.controller->anchor(), QPointF(400, 300));
        EXPECT_TRUE(h.controller->foldLine());
        // The finger is now 80 right of the origin, far enough for a turn and flung the same way,
        // but the curl was locked leftwards. It settles without a commit in either direction.
        h.controller->updateDrag(QPointF(80, 0));
        auto released = h.controller->endDrag(false, 3000);
        h.run(500);
        runAwait(released);
        EXPECT_TRUE(h.commits.empty());
    }
    {
        SCOPED_TRACE("a real curl");
        Harness h;
        h.controller->startDrag(QPointF(350, 500), QStringLiteral("simulated"));
        h.run();
        h.controller->updateDrag(QPointF(-30, -5));
        h.run(250); // the take-up animation has caught up with the pointer
        EXPECT_NEAR(h.controller->position()->x(), 320, 1e-6);
        // Here the position is the pointer itself, 350 - 30 = 320, and progress runs from the page
        // edge: 80 / 400 = 0.2. A slide drag of the same offset would stand at 30 / 400.
        EXPECT_NEAR(h.controller->progress(), (400 - 320) / 400.0, 1e-6);
        h.controller->updateDrag(QPointF(-150, -40));
        auto released = h.controller->endDrag(false, 0);
        h.run();
        // A curl settles in 400 ms where a slide takes 280, hence the longer run before the commit
        // is checked.
        EXPECT_EQ(h.controller->settleDuration(), 400ms);
        h.run(450);
        runAwait(released);
        EXPECT_EQ(h.commits, std::vector<bool>{true});
        EXPECT_TRUE(h.scenesDisposed());
    }
}

TEST(NativePageTurnControllerTest, NoneModeDragCommitsAtReleaseWithoutScenes)
{
    Harness h;
    h.controller->startDrag(QPointF(300, 300), QStringLiteral("none"));
    h.run();
    h.controller->updateDrag(QPointF(-80, 0));
    auto released = h.controller->endDrag(false, 0);
    // No time passes: there is nothing to animate, so the release commits as soon as the queued
    // work has run.
    h.run();
    runAwait(released);
    EXPECT_EQ(h.commits, std::vector<bool>{true});
    EXPECT_TRUE(h.recorded.empty());
}

TEST(NativePageTurnControllerTest, ADragWaitingBehindATurnReplaysItsDeltas)
{
    Harness h;
    auto turning = h.controller->turn(true, QStringLiteral("slide"));
    h.run(20);
    h.controller->startDrag(QPointF(300, 300), QStringLiteral("slide"));
    // The drag has not begun yet, as the turn before it is still settling. The offset must be kept
    // until then, or the progress below would be 0 instead of 90 / 400.
    h.controller->updateDrag(QPointF(-90, 0));
    h.run(); // the running turn jumps to its end, then the drag starts with its last delta
    runAwait(turning);
    EXPECT_EQ(h.commits.size(), 1u);
    EXPECT_TRUE(h.controller->dragging());
    EXPECT_DOUBLE_EQ(h.controller->progress(), 90 / 400.0);
    auto released = h.controller->endDrag(false, 0);
    h.run(300);
    runAwait(released);
    EXPECT_EQ(h.commits.size(), 2u);
}

TEST(NativePageTurnControllerTest, ADragPreviewFailureIsReported)
{
    Harness h;
    h.session.previewFails = true;
    h.drag(QPointF(300, 300), "slide", QPointF(-40, 0));
    // No task has been handed out while the finger is down, so the failure arrives through the
    // reportError callback.
    EXPECT_EQ(h.errors, std::vector<QString>{QStringLiteral("Preview failed")});
    EXPECT_TRUE(h.idle());
    // Letting go after the failure must still give a task that finishes, and it commits nothing.
    runAwait(h.controller->endDrag(false, 0));
    EXPECT_TRUE(h.commits.empty());
}

TEST(NativePageTurnControllerTest, AfterDisposeNothingHappens)
{
    Harness h;
    auto running = h.controller->turn(true, QStringLiteral("slide"));
    h.run(50);
    h.controller->dispose();
    // Checked without draining the queue or moving the clock: dispose releases the prefetch and
    // the scenes before it returns.
    EXPECT_EQ(h.session.resumes, 1);
    EXPECT_TRUE(h.scenesDisposed());
    runAwait(h.controller->turn(true, QStringLiteral("slide")));
    h.controller->startDrag(QPointF(1, 1), QStringLiteral("slide"));
    h.controller->updateDrag(QPointF(-100, 0));
    runAwait(h.controller->endDrag(false, 0));
    h.run(400);
    // The interrupted turn's task still has to finish, or whoever awaits it would hang.
    runAwait(running);
    EXPECT_TRUE(h.commits.empty());
    // Still the one pause of the first turn, so neither the later turn nor the later drag got
    // under way.
    EXPECT_EQ(h.session.pauses, 1);
}
