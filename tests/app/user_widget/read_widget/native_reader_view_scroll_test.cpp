#include "app/user_widget/read_widget/native_reader_view.h"

#include "reader_core/src/layout/reader_session/native_reader_session.h"
#include "reader_core/src/layout/reader_session/native_reader_view_session.h"
#include "reader_core/src/publication/publication_loader.h"
#include "reader_core/src/publication/reader_publication.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"

#include <QCoreApplication>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

QPointingDevice* scrollTouchScreen()
{
    static QPointingDevice* device = QTest::createTouchDevice();
    return device;
}

ReaderLayoutSettings scrolledSettings(bool seamless)
{
    ReaderLayoutSettings settings;
    settings.viewport = QSizeF(360, 480);
    settings.padding = QMarginsF(20, 20, 20, 20);
    settings.fontSize = 16;
    settings.lineHeight = 1.4;
    settings.textColor = QColor(Qt::black);
    settings.backgroundColor = QColor(0xFFF7F1E3);
    settings.flowMode = QStringLiteral("scrolled");
    settings.seamlessChapters = seamless;
    return settings;
}

// A real book in the scrolled flow, shown by the view as the reading page would wire it:
// scroll reports and turns go to the session.
struct ScrollFixture {
    std::shared_ptr<ReaderPublication> publication;
    std::unique_ptr<NativeReaderSession> session;
    std::shared_ptr<NativeReaderViewSession> viewSession;
    std::unique_ptr<NativeReaderView> view;
    QStringList turns;
    qint64 now = 1000;
    bool turnSession = true;

    explicit ScrollFixture(bool seamless, int section = 1)
    {
        publication = runTask(PublicationLoader::open(fixturePath("reader_session/pandoc-book.epub")));
        session = std::make_unique<NativeReaderSession>(publication, scrolledSettings(seamless), ReaderSessionCallbacks{});
        runAwait(session->open());
        runAwait(session->goToSectionFraction(section, 0));
        viewSession = std::make_shared<NativeReaderViewSession>(session.get());
        NativeReaderView::Params p;
        p.session = viewSession;
        p.clock = [this] { return now; };
        p.onTap = [this](QPointF) { turns << "tap"; };
        p.onTurn = [this](bool forward) {
            turns << (forward ? "forward" : "back");
            if (turnSession) {
                forward ? session->nextPage() : session->previousPage();
            }
        };
        p.onScrollTo = [this](double offset, std::shared_ptr<ReaderLayout> layout) {
            return session->scrollTo(layout, offset);
        };
        p.onScrollContinuouslyTo = [this](double offset, int generation) {
            return session->scrollContinuouslyTo(generation, offset);
        };
        view = std::make_unique<NativeReaderView>(p);
        view->resize(360, 480);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        settle();
    }
    ~ScrollFixture()
    {
        view.reset();
        viewSession.reset();
        runAwait(session->close());
    }

    // Lets reports, session work and the view's after-frame jumps run out.
    void settle()
    {
        for (int i = 0; i < 6; ++i) {
            runAwait(session->flush());
            QCoreApplication::processEvents();
        }
        // The preload the session would run a moment later keeps the scroll window ahead.
        runAwait(session->prefetchAdjacentSections());
        QCoreApplication::processEvents();
    }
    double pixels() const { return view->scrollPosition()->pixels(); }
    ReaderScrollSection placed(int section) const
    {
        for (const ReaderScrollSection& entry : session->scrollSections()) {
            if (entry.section == section) {
                return entry;
            }
        }
        ADD_FAILURE() << "section " << section << " is not in the scroll window";
        return {};
    }
    void wheel(int notches)
    {
        QWheelEvent event(QPointF(180, 240), view->mapToGlobal(QPointF(180, 240)), QPoint(), QPoint(0, -120 * notches),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view.get(), &event);
        settle();
    }
    // A touch drag that moves the content by `distance` (positive reads on).
    void drag(double distance, int steps = 10)
    {
        QPoint at(180, distance > 0 ? 400 : 80);
        QTest::touchEvent(view.get(), scrollTouchScreen()).press(0, at);
        for (int i = 0; i < steps; ++i) {
            now += 16;
            at.ry() -= int(distance / steps);
            QTest::touchEvent(view.get(), scrollTouchScreen()).move(0, at);
            settle();
        }
        now += 400;  // a resting finger: no fling
        QTest::touchEvent(view.get(), scrollTouchScreen()).move(0, at);
        QTest::touchEvent(view.get(), scrollTouchScreen()).release(0, at);
        settle();
    }
};

} // namespace

TEST(NativeReaderViewScroll, WheelScrollsTheSectionAndDraggingPastItsEndTurnsOnce)
{
    ScrollFixture fixture(false);
    ASSERT_NE(fixture.view->scrollPosition(), nullptr);
    auto layout = fixture.session->layout();
    fixture.wheel(3);
    EXPECT_EQ(fixture.pixels(), 180);
    EXPECT_EQ(fixture.session->scrollOffset(), 180);
    EXPECT_EQ(fixture.session->sectionIndex(), 1);
    // The shown page is the window at the view's offset, which the session also shows.
    EXPECT_EQ(fixture.view->displayPage()->source(), fixture.session->page()->source());

    // To the end, then drag on: one turn, however far the finger goes.
    fixture.wheel(1000);
    EXPECT_EQ(fixture.pixels(), layout->maxScrollOffset());
    EXPECT_TRUE(fixture.session->atSectionEnd());
    fixture.turnSession = false;
    fixture.drag(30);
    EXPECT_TRUE(fixture.turns.isEmpty());
    fixture.drag(200);
    EXPECT_EQ(fixture.turns, QStringList({"forward"}));
    fixture.turns.clear();
    fixture.turnSession = true;
    fixture.drag(200);
    EXPECT_EQ(fixture.turns, QStringList({"forward"}));

    // The next section starts with a scroll of its own at its start; dragging back past
    // it turns back.
    EXPECT_EQ(fixture.session->sectionIndex(), 2);
    EXPECT_EQ(fixture.pixels(), 0);
    fixture.drag(100);
    // The first 8 px only tell a drag from a tap.
    EXPECT_NEAR(fixture.pixels(), 90, 1);
    EXPECT_NEAR(fixture.session->scrollOffset(), fixture.pixels(), 0.01);
    fixture.turns.clear();
    fixture.drag(-300);
    EXPECT_EQ(fixture.turns, QStringList({"back"}));
    EXPECT_EQ(fixture.session->sectionIndex(), 1);
    EXPECT_EQ(fixture.pixels(), fixture.session->layout()->maxScrollOffset());
}

TEST(NativeReaderViewScroll, SeamlessWheelAndDragCrossIntoTheNextSectionAndBack)
{
    ScrollFixture fixture(true);
    const double length = fixture.placed(1).end();
    // Wheel to just before the end of the section, then drag over the boundary.
    int guard = 0;
    while (fixture.pixels() < length - 400 && ++guard < 500) {
        fixture.wheel(3);
    }
    EXPECT_EQ(fixture.session->sectionIndex(), 1);
    fixture.drag(400, 20);
    EXPECT_EQ(fixture.session->sectionIndex(), 2);
    EXPECT_NEAR(fixture.session->seamlessOffset(), fixture.pixels(), 0.01);
    EXPECT_TRUE(fixture.turns.isEmpty());
    EXPECT_EQ(fixture.view->scrollPosition()->pixels(), fixture.session->seamlessOffset());

    // Back above the anchor section: the section before grows to negative offsets.
    runAwait(fixture.session->goToSectionFraction(2, 0));
    fixture.settle();
    EXPECT_EQ(fixture.pixels(), 0);
    fixture.drag(-200, 10);
    fixture.wheel(-3);
    EXPECT_EQ(fixture.session->sectionIndex(), 1);
    EXPECT_LT(fixture.pixels(), 0);
    EXPECT_NEAR(fixture.session->seamlessOffset(), fixture.pixels(), 0.01);
    EXPECT_TRUE(fixture.turns.isEmpty());
}

TEST(NativeReaderViewScroll, SessionJumpsMoveTheViewAndOldReportsAreDropped)
{
    ScrollFixture fixture(false);
    runAwait(fixture.session->goToSectionFraction(1, 0.5));
    fixture.settle();
    EXPECT_NEAR(fixture.pixels(), fixture.session->scrollOffset(), 0.5);
    EXPECT_GT(fixture.pixels(), 0);
    // A step inside the section keeps the scroll and moves it after the frame.
    ReaderScrollPosition* kept = fixture.view->scrollPosition();
    const double step = fixture.pixels();
    ASSERT_TRUE(runAwait(fixture.session->nextPage()));
    EXPECT_EQ(fixture.pixels(), step);
    fixture.settle();
    EXPECT_EQ(fixture.view->scrollPosition(), kept);
    EXPECT_NEAR(fixture.pixels(), step + 0.9 * fixture.session->layout()->scrollViewport(), 0.01);

    // A settings change makes a new generation and a new scroll at the same place.
    ReaderViewSession& shown = *fixture.viewSession;
    const int generation = shown.scrollGeneration();
    ReaderScrollPosition* before = fixture.view->scrollPosition();
    ReaderLayoutSettings larger = scrolledSettings(false);
    larger.fontSize = 20;
    runAwait(fixture.session->updateSettings(larger));
    fixture.settle();
    EXPECT_GT(shown.scrollGeneration(), generation);
    EXPECT_NE(fixture.view->scrollPosition(), before);
    EXPECT_NEAR(fixture.pixels(), fixture.session->scrollOffset(), 0.5);
}

TEST(NativeReaderViewScroll, ScrollByPageFractionStepsTheScrollAndTurnsOnceAtASectionEnd)
{
    struct Case {
        const char* name;
        bool seamless;
        bool atEnd;
        bool interactive;
        double fraction;
        double moved;  // in viewports
        QStringList turns;
    };
    const std::vector<Case> cases{
        {"a quarter step", false, false, true, 0.25, 0.25, {}},
        {"a step in seamless", true, false, true, 0.5, 0.5, {}},
        {"not interactive", false, false, false, 0.5, 0, {}},
        {"end of section turns", false, true, true, 0.5, 0, {"forward"}},
        {"end in seamless does nothing", true, true, true, 0.5, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScrollFixture fixture(c.seamless);
        fixture.turnSession = false;
        if (c.atEnd) {
            // The seamless end is the book's end; the per-section one is this section's.
            if (c.seamless) {
                runAwait(fixture.session->goToFraction(1.0));
                fixture.settle();
                fixture.wheel(1000);
            } else {
                fixture.wheel(1000);
            }
        }
        if (!c.interactive) {
            NativeReaderView::Params p = fixture.view->params();
            p.interactive = false;
            fixture.view->setParams(p);
        }
        const double start = fixture.pixels();
        const double viewport = fixture.view->scrollPosition()->viewportDimension();
        fixture.view->scrollByPageFraction(c.fraction);
        fixture.settle();
        fixture.view->scrollByPageFraction(c.fraction);  // a second step at an end turns no more
        fixture.settle();
        EXPECT_NEAR(fixture.pixels() - start, 2 * c.moved * viewport, 0.01);
        EXPECT_EQ(fixture.turns, c.turns);
    }
}

TEST(NativeReaderViewScroll, SeamlessViewShowsTheEndOfOneChapterAndTheStartOfTheNext)
{
    ScrollFixture fixture(true);
    const double length = fixture.placed(1).end();
    runAwait(fixture.session->scrollContinuouslyTo(fixture.session->scrollGeneration(), length - 240));
    fixture.settle();
    EXPECT_NEAR(fixture.pixels(), length - 240, 0.5);
    const QImage shot = fixture.view->grab().toImage();
    if (const QByteArray dir = qgetenv("TARVO_SHOT_DIR"); !dir.isEmpty()) {
        shot.save(QString::fromLocal8Bit(dir) + QStringLiteral("/seamless_boundary.png"));
    }
    // Text in both halves: ink above and below the boundary.
    const auto inked = [&](int top, int bottom) {
        int dark = 0;
        for (int y = top; y < bottom; ++y) {
            for (int x = 20; x < 340; ++x) {
                dark += qGray(shot.pixel(x, y)) < 100 ? 1 : 0;
            }
        }
        return dark;
    };
    EXPECT_GT(inked(20, 200), 100);
    EXPECT_GT(inked(260, 460), 100);
    EXPECT_FALSE(fixture.view->accessibleDescription().isEmpty());
}

TEST(NativeReaderViewScroll, ATapThatCatchesAFlingOnlyStopsIt)
{
    ScrollFixture fixture(false);
    ReaderScrollPosition* position = fixture.view->scrollPosition();
    position->animateTo(1500, std::chrono::milliseconds(60'000), {});
    ASSERT_TRUE(position->isScrolling());
    QTest::mouseClick(fixture.view.get(), Qt::LeftButton, {}, QPoint(180, 240));
    EXPECT_FALSE(position->isScrolling());
    fixture.view->tickGestures();
    EXPECT_TRUE(fixture.turns.isEmpty());
    // The next tap is a tap again.
    QTest::mouseClick(fixture.view.get(), Qt::LeftButton, {}, QPoint(180, 240));
    fixture.view->tickGestures();
    EXPECT_EQ(fixture.turns, QStringList({"tap"}));
}

TEST(NativeReaderViewScroll, ANotificationDuringAReportDoesNotPullTheScrollBack)
{
    ScrollFixture fixture(false);
    // The reading page holds the report; meanwhile the session notifies.
    Completer<void> held;
    std::vector<double> reported;
    NativeReaderView::Params p = fixture.view->params();
    p.onScrollTo = [&](double offset, std::shared_ptr<ReaderLayout>) {
        reported.push_back(offset);
        return held.future();
    };
    fixture.view->setParams(p);
    fixture.view->scrollPosition()->jumpTo(300);
    fixture.view->scrollPosition()->jumpTo(320);
    fixture.view->scrollPosition()->jumpTo(340);
    emit fixture.session->changed();
    QCoreApplication::processEvents();
    EXPECT_EQ(fixture.pixels(), 340);
    EXPECT_EQ(reported, std::vector<double>({300}));
    // Only the latest offset follows once the report is through.
    held.complete();
    QCoreApplication::processEvents();
    EXPECT_EQ(reported, std::vector<double>({300, 340}));
}

TEST(NativeReaderViewScroll, ASectionShorterThanTheViewportStillDragsAndTurns)
{
    ScrollFixture fixture(false, 0);
    // The title page: its continuous page is one viewport long at most.
    ASSERT_EQ(fixture.session->layout()->maxScrollOffset(), 0);
    EXPECT_EQ(fixture.view->scrollPosition()->maxScrollExtent(), 0);
    fixture.turnSession = false;
    fixture.drag(120);
    EXPECT_EQ(fixture.turns, QStringList({"forward"}));
    EXPECT_EQ(fixture.pixels(), 0);
}
