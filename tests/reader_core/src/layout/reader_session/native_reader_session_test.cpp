/*
 * Drives NativeReaderSession through opening, moving, closing, caching, preloading and page
 * counting, using a scripted publication and layouter, a hand-driven clock and a recording store.
 * A Rig is built from the page count of each section; a test then holds or fails chosen layouts,
 * moves the clock on, and reads the outcome from the session and from the lists the fakes keep.
 * Preloading and counting wait on that clock, so the order of hold, advance, settle and release
 * decides which interleaving is tested. Settings and scripted failures that concern opening must
 * be in place before the session is opened.
 */
#include "reader_core/src/layout/reader_session/native_reader_session.h"

#include "reader_core/src/layout/page_layout/reader_group_fragment.h"
#include "tests/reader_core/src/layout/reader_session/reader_session_test_support.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTimer>

using namespace session_test;
using namespace std::chrono_literals;

namespace {

// The session is declared last and so destroyed first, while the store, clock and layouter it was
// given still exist.
struct Rig {
    std::shared_ptr<ScriptedPublication> publication;
    std::shared_ptr<ScriptedLayouter> layouter = std::make_shared<ScriptedLayouter>();
    std::shared_ptr<ManualSessionClock> clock = std::make_shared<ManualSessionClock>();
    RecordingStore store;
    std::unique_ptr<NativeReaderSession> session;

    explicit Rig(std::vector<int> pages, ReaderLayoutSettings layoutSettings = settings(), std::set<int> nonLinear = {})
        : publication(std::make_shared<ScriptedPublication>(std::move(pages), std::move(nonLinear)))
    {
        session = std::make_unique<NativeReaderSession>(publication, layoutSettings, store.callbacks(),
                                                        ReaderSessionServices{clock, layouter, nullptr});
    }

    ~Rig()
    {
        // A layout still held would keep close() waiting, for instance after a failed assertion
        // left a test early. This frees sections 0 to 63; a test that holds a higher one must
        // release it itself.
        for (int section = 0; section < 64; ++section) {
            layouter->release(section);
        }
        auto closing = session->close();
        // Background work may be asleep on the manual clock, so waiting for the close alone could
        // hang; time has to move as well.
        runClock([&] { return closing.isDone(); });
        // Let every sleeping timer and background loop see the end.
        for (int i = 0; i < 100 && clock->sleepers() > 0; ++i) {
            clock->advance(1s);
            settle();
        }
    }

    void open(std::optional<QString> location = std::nullopt) { runAwait(session->open(std::nullopt, location)); }

    // Moves time on in small steps until `done` holds (or a generous number of steps).
    template <typename Done>
    bool runClock(Done done, int steps = 2000)
    {
        // The condition is tested before each step, so one that already holds costs no time. The
        // default of 2000 steps is 8 s of manual time. A condition that is always false turns this
        // into a plain wait: 50 steps pass 200 ms.
        for (int i = 0; i < steps && !done(); ++i) {
            clock->advance(4ms);
            settle();
        }
        return done();
    }

    std::pair<int, int> position() const { return {session->sectionIndex(), session->pageIndex()}; }
    std::vector<std::pair<int, int>> units() const
    {
        std::vector<std::pair<int, int>> out;
        for (const ReaderSpreadUnit& unit : session->spreadUnits()) {
            out.emplace_back(unit.section, unit.page);
        }
        return out;
    }
    // Counts layouts begun, not finished: one that is held, or dropped later, is included. Compare
    // with `finished` to tell them apart.
    int builds(int section) const { return int(std::count(layouter->layoutCalls.begin(), layouter->layoutCalls.end(), section)); }
};

// Turns the error message into a value that can be compared. A call that succeeds yields "no
// failure", so a missing error shows up as a plain mismatch; an exception of another type is not
// caught here.
template <typename Future>
QString failureOf(Future future)
{
    try {
        runAwait(future);
    } catch (const TarvoError& error) {
        return error.message();
    }
    return QStringLiteral("no failure");
}

// Several tests of positions, caching and counting use this. Spread tests keep settings(2), where
// one spread can join pages of two sections.
ReaderLayoutSettings unseamless()
{
    ReaderLayoutSettings out = settings();
    out.seamlessChapters = false;
    return out;
}

} // namespace

TEST(ReaderSessionChain, MovesQueuedDuringASlowLayoutRunInOrderAndSaveOneAfterAnother)
{
    Rig rig({3, 3, 3});
    // Held before opening, so the open stalls on its first layout and the two turns and the jump
    // queue up behind it.
    rig.layouter->hold(0);
    auto opened = rig.session->open();
    auto first = rig.session->nextPage();
    auto second = rig.session->nextPage();
    auto jump = rig.session->goTo(ScriptedPublication::location(2, 1));
    settle();
    EXPECT_EQ(rig.session->phase(), ReaderSessionPhase::loading);
    EXPECT_FALSE(rig.session->location().has_value());

    rig.layouter->release(0);
    // The jump was queued last, so once it is done the earlier moves have ended too and their
    // results can be read at once.
    runAwait(jump);
    EXPECT_TRUE(runAwait(first));
    EXPECT_TRUE(runAwait(second));
    std::vector<QString> saved;
    for (const ReaderLocation& location : rig.store.saved) {
        saved.push_back(location.location);
    }
    // One save for the open, one for each turn and one for the jump; no intermediate place is
    // skipped although the moves were queued together.
    EXPECT_EQ(saved, (std::vector<QString>{"s0:0", "s0:1", "s0:2", "s2:1"}));
    std::vector<QString> expected;
    for (const QString& location : saved) {
        // Strict start and end pairs: a save that began before the previous one ended would break
        // this order.
        expected.push_back("start " + location);
        expected.push_back("end " + location);
    }
    EXPECT_EQ(rig.store.events, expected);
    // Only the jump leaves an entry, the place it left from; page turns add nothing to the
    // history.
    EXPECT_EQ(rig.session->history(), QStringList{"s0:2"});
}

TEST(ReaderSessionChain, AFailedMoveMarksTheSessionFailedAndTheNextMoveStillRuns)
{
    Rig rig({1, 1, 1});
    rig.open();
    // One scripted failure for section 1: the first attempt uses it up, so the same move succeeds
    // when tried again.
    rig.layouter->failures[1] = 1;
    QSignalSpy changes(rig.session.get(), &NativeReaderSession::changed);
    EXPECT_EQ(failureOf(rig.session->nextPage()), "Scripted layout failure");
    EXPECT_EQ(rig.session->phase(), ReaderSessionPhase::failed);
    EXPECT_TRUE(rig.session->error());
    // A failed move leaves the reader on the page already shown.
    EXPECT_EQ(rig.position(), std::make_pair(0, 0));

    EXPECT_TRUE(runAwait(rig.session->nextPage()));
    EXPECT_EQ(rig.session->phase(), ReaderSessionPhase::ready);
    EXPECT_FALSE(rig.session->error());
    EXPECT_EQ(rig.position(), std::make_pair(1, 0));
    EXPECT_GE(changes.count(), 2);
}

TEST(ReaderSessionOpen, OpensAtTheStartWithoutAUsableLocationAndOnlyOnce)
{
    // No location, an empty one and the literal text "null" are all treated as having no place to
    // go to.
    for (std::optional<QString> location : {std::optional<QString>(), std::optional<QString>(""),
                                            std::optional<QString>("null")}) {
        Rig rig({2, 2});
        rig.open(location);
        EXPECT_EQ(rig.position(), std::make_pair(0, 0));
        EXPECT_EQ(rig.session->location()->location, "s0:0");
        EXPECT_EQ(rig.session->location()->chapterTitle, "Scripted Book");
        EXPECT_EQ(rig.session->location()->sectionCount, 2);
        // Refused because the first open succeeded; after a failed open, as below, opening again
        // is allowed.
        EXPECT_EQ(failureOf(rig.session->open()), "Reader session is already open");
    }

    Rig again({2, 2});
    // The failure is scripted for section 1 because that is where the stored location opens the
    // book.
    again.layouter->failures[1] = 1;
    EXPECT_EQ(failureOf(again.session->open(std::nullopt, ScriptedPublication::location(1, 1))),
              "Scripted layout failure");
    EXPECT_EQ(again.session->phase(), ReaderSessionPhase::failed);
    again.open(ScriptedPublication::location(1, 1));
    EXPECT_EQ(again.position(), std::make_pair(1, 1));
    EXPECT_EQ(again.session->location()->excerpt, "Section 1 page 1 text.");
}

TEST(ReaderSessionClose, FinishesQueuedMovesRefusesNewOnesAndClosesOnce)
{
    Rig rig({2, 2});
    rig.open();
    QSignalSpy changes(rig.session.get(), &NativeReaderSession::changed);
    // The turn is queued before close() and must still run and be saved; the one requested after
    // close() is refused.
    auto queued = rig.session->nextPage();
    auto closing = rig.session->close();
    // A second close() while the first is under way completes as well, without closing anything
    // twice.
    auto again = rig.session->close();
    EXPECT_EQ(failureOf(rig.session->nextPage()), "Reader session is closing");
    runAwait(again);
    runAwait(closing);
    EXPECT_TRUE(runAwait(queued));
    EXPECT_EQ(rig.store.saved.back().location, "s0:1");
    EXPECT_EQ(rig.session->phase(), ReaderSessionPhase::closed);
    EXPECT_TRUE(rig.publication->closed);
    EXPECT_EQ(rig.session->layout(), nullptr);
    // The layouter's own list keeps the layouts alive, so this checks that the session disposed of
    // them explicitly and did not merely drop its references.
    for (const auto& layout : rig.layouter->made) {
        EXPECT_TRUE(layout->disposed());
    }
    EXPECT_EQ(changes.count(), 2);  // the move, then closing
}

TEST(ReaderSessionClose, AFailedCloseLeavesTheSessionOpenToCloseAgain)
{
    Rig rig({2});
    rig.open();
    // One refusal only, so the second close() goes through.
    rig.publication->closeFailures = 1;
    EXPECT_EQ(failureOf(rig.session->close()), "Close refused");
    EXPECT_NE(rig.session->phase(), ReaderSessionPhase::closed);
    runAwait(rig.session->close());
    EXPECT_EQ(rig.session->phase(), ReaderSessionPhase::closed);
    EXPECT_TRUE(rig.publication->closed);
}

TEST(ReaderSessionClose, ClosingDuringAPreloadDropsItsBuild)
{
    Rig rig({2, 2, 2});
    rig.open();
    rig.layouter->hold(1);
    // Reaches the preload delay, so the build of section 1 starts and then stands at the hold.
    rig.clock->advance(16ms);
    settle();
    ASSERT_EQ(rig.builds(1), 1);
    auto closing = rig.session->close();
    settle();
    EXPECT_NE(rig.session->phase(), ReaderSessionPhase::closed);  // waits for the preload
    rig.layouter->release(1);
    runAwait(closing);
    EXPECT_EQ(rig.session->phase(), ReaderSessionPhase::closed);
    // The build was released and still never finished: closing makes it stop rather than complete
    // and be cached.
    EXPECT_EQ(std::count(rig.layouter->finished.begin(), rig.layouter->finished.end(), 1), 0);
    EXPECT_TRUE(rig.session->cachedSections().empty());
}

// A long section held by the session alone is let go of a few pages per turn of the
// event loop, never all at once, and closing waits until it is gone.
TEST(ReaderSessionClose, ALongSectionIsLetGoOfAFewPagesPerTurn)
{
    constexpr std::size_t kPages = 120;
    Rig rig({int(kPages), 2}, unseamless());
    rig.open();
    ASSERT_EQ(rig.session->layout()->pages().size(), kPages);
    // Weak, so that watching the layout does not keep it alive.
    std::weak_ptr<ReaderLayout> shown = rig.session->layout();
    rig.layouter->made.clear();  // the session is its last owner
    // A zero timer runs once in every turn of the loop: it sees what each turn freed.
    std::size_t left = kPages;
    std::size_t mostInOneTurn = 0;
    int freeingTurns = 0;
    QTimer everyTurn;
    everyTurn.setInterval(0);
    QObject::connect(&everyTurn, &QTimer::timeout, [&] {
        // This shared reference lasts only for the callback; kept any longer, it would make the
        // test a second owner of the layout.
        const std::shared_ptr<ReaderLayout> layout = shown.lock();
        const std::size_t now = layout ? layout->pages().size() : 0;
        // Both values are unsigned, so this relies on the page count never growing while the
        // layout is being freed.
        mostInOneTurn = std::max(mostInOneTurn, left - now);
        freeingTurns += now < left ? 1 : 0;
        left = now;
    });
    everyTurn.start();
    auto closing = rig.session->close();
    ASSERT_TRUE(rig.runClock([&] { return closing.isDone(); }));
    everyTurn.stop();
    EXPECT_EQ(rig.session->phase(), ReaderSessionPhase::closed);
    EXPECT_TRUE(shown.expired());
    EXPECT_LE(mostInOneTurn, 8u);
    // 120 pages at no more than 8 a turn need at least 15 turns.
    EXPECT_GE(freeingTurns, int(kPages / 8));
}

// Letting go of an old layout waits while a move waits for a section's pages: on one core
// the two would share it, and the reader would wait for both.
TEST(ReaderSessionLayouts, AnOldLayoutIsLetGoOfOnlyOnceTheWaitingMoveHasItsPages)
{
    constexpr std::size_t kPages = 120;
    // Thirteen sections of one page, except the first with 120, which is heavy enough to take many
    // slices to free.
    std::vector<int> pages(13, 1);
    pages[0] = int(kPages);
    Rig rig(pages, unseamless());
    rig.open();
    std::weak_ptr<ReaderLayout> old = rig.session->layout();
    rig.layouter->made.clear();  // the session is its last owner
    // Sections 1 to 9 together with section 0 make ten layouts, as many as the cache keeps, so the
    // long one is still held afterwards.
    for (int section = 1; section < 10; ++section) {
        runAwait(rig.session->goTo(ScriptedPublication::location(section, 0)));
    }
    ASSERT_FALSE(old.expired());
    // The tenth move evicts the long section; the move after it waits for its layout.
    rig.layouter->hold(11);
    auto tenth = rig.session->goTo(ScriptedPublication::location(10, 0));
    auto eleventh = rig.session->goTo(ScriptedPublication::location(11, 0));
    // The clock stands still here; only the event loop turns, giving the freeing a hundred chances
    // to run when it should not.
    for (int turn = 0; turn < 100; ++turn) {
        settle();
    }
    ASSERT_TRUE(tenth.isDone());
    ASSERT_FALSE(eleventh.isDone());
    // Locking makes the test a second owner, so this reference must be dropped again before the
    // final wait, or the layout could never expire.
    std::shared_ptr<ReaderLayout> waiting = old.lock();
    ASSERT_TRUE(waiting) << "let go of while the move waited";
    // With slices of up to 8 pages, at least 112 of the 120 must be left.
    EXPECT_GE(waiting->pages().size(), kPages - 8) << "at most the slice begun before the move";
    waiting.reset();  // the session is again its last owner
    rig.layouter->release(11);
    runAwait(eleventh);
    EXPECT_EQ(rig.position(), std::make_pair(11, 0));
    EXPECT_TRUE(rig.runClock([&] { return old.expired(); }));
}

TEST(ReaderSessionLayouts, APreloadAndAMoveNeedingTheSameSectionShareOneBuild)
{
    Rig rig({1, 1, 1});
    rig.open();
    // The hold keeps the preload of section 1 unfinished, so the turn arrives while that build is
    // still under way.
    rig.layouter->hold(1);
    rig.clock->advance(16ms);
    settle();
    auto next = rig.session->nextPage();
    settle();
    rig.layouter->release(1);
    EXPECT_TRUE(runAwait(next));
    // A single call to the layouter shows that the move joined the preload's build instead of
    // starting its own.
    EXPECT_EQ(rig.builds(1), 1);
    EXPECT_EQ(rig.position(), std::make_pair(1, 0));
}

TEST(ReaderSessionLayouts, APausedPreloadBuildGoesOnAtOnceWhenAMoveDemandsIt)
{
    Rig rig({3, 3, 3});
    rig.open();
    rig.layouter->hold(1);
    rig.clock->advance(16ms);
    settle();
    // Paused while the build stands at the hold, so that on release it finds the pause and does
    // not go on.
    auto resume = rig.session->pausePrefetch();
    rig.layouter->release(1);
    settle();
    EXPECT_EQ(std::count(rig.layouter->finished.begin(), rig.layouter->finished.end(), 1), 0);  // stepped aside

    // The pause is still in force here: a move the reader waits for must not be blocked by it, and
    // it takes up the begun build instead of starting over.
    runAwait(rig.session->goTo(ScriptedPublication::location(1, 2)));
    EXPECT_EQ(rig.builds(1), 1);
    EXPECT_EQ(rig.position(), std::make_pair(1, 2));
    resume();
}

TEST(ReaderSessionLayouts, PausesNestAndEachResumeCountsOnce)
{
    Rig rig({1, 1, 1, 1});
    rig.open();
    auto first = rig.session->pausePrefetch();
    auto second = rig.session->pausePrefetch();
    // 200 ms is far beyond the 16 ms after which a preload would start, so the single layout is
    // the one made by opening.
    rig.runClock([] { return false; }, 50);
    EXPECT_EQ(rig.layouter->layoutCalls.size(), 1u);
    first();
    // Called twice on purpose: if the repeat counted, it would lift the second pause as well and
    // preloading would start.
    first();
    rig.runClock([] { return false; }, 50);
    EXPECT_EQ(rig.layouter->layoutCalls.size(), 1u);
    second();
    EXPECT_TRUE(rig.runClock([&] { return rig.builds(3) == 1; }));
    // The exact list also shows that the sections are built nearest first and none of them twice.
    EXPECT_EQ(rig.layouter->layoutCalls, (std::vector<int>{0, 1, 2, 3}));  // three pages ahead
}

TEST(ReaderSessionLayouts, ASettingsChangeCancelsOlderBuildsAndRebuildsTheCurrentSection)
{
    Rig rig({2, 2, 2});
    rig.open();
    auto oldLayout = rig.session->layout();
    // Leaves a preload under the old settings half done when the new settings arrive.
    rig.layouter->hold(1);
    rig.clock->advance(16ms);
    settle();
    ReaderLayoutSettings larger = settings();
    larger.fontSize = 24;
    runAwait(rig.session->updateSettings(larger));
    // Lets the outdated build go on; it must notice that it was cancelled and not finish.
    rig.layouter->release(1);
    settle();
    EXPECT_EQ(std::count(rig.layouter->finished.begin(), rig.layouter->finished.end(), 1), 0);
    EXPECT_TRUE(oldLayout->disposed());
    EXPECT_EQ(rig.session->layout()->settings().fontSize, 24);
    // Layouts made under the old settings are unusable, so just the rebuilt current section is
    // left in the cache.
    EXPECT_EQ(rig.session->cachedSections(), std::vector<int>{0});
    EXPECT_EQ(rig.session->phase(), ReaderSessionPhase::ready);
}

TEST(ReaderSessionLayouts, AFailingSettingsChangeLeavesTheOldPageShowing)
{
    Rig rig({3, 3});
    rig.open(ScriptedPublication::location(0, 1));
    auto before = rig.session->layout();
    ReaderLocation location = *rig.session->location();
    // Makes the rebuild of the shown section fail, once the old layout of it is already on screen.
    rig.layouter->failures[0] = 1;
    ReaderLayoutSettings larger = settings();
    larger.fontSize = 30;
    EXPECT_EQ(failureOf(rig.session->updateSettings(larger)), "Scripted layout failure");
    // Unlike a failed move, a failed settings change leaves the session ready and without an
    // error, since the old page, location and settings are all still valid.
    EXPECT_EQ(rig.session->phase(), ReaderSessionPhase::ready);
    EXPECT_FALSE(rig.session->error());
    EXPECT_EQ(rig.session->layout(), before);
    EXPECT_FALSE(before->disposed());
    EXPECT_EQ(*rig.session->location(), location);
    EXPECT_EQ(rig.session->settings().fontSize, settings().fontSize);

    ReaderLayoutSettings unopened = settings();
    unopened.fontSize = 20;
    Rig fresh({1});
    // Before the book is open there is no page to rebuild, so the settings are only stored and
    // nothing is laid out.
    runAwait(fresh.session->updateSettings(unopened));
    EXPECT_EQ(fresh.session->settings().fontSize, 20);
    EXPECT_TRUE(fresh.layouter->layoutCalls.empty());
}

TEST(ReaderSessionLayouts, TrimmingKeepsTenLayoutsAndNeverTheShownSection)
{
    Rig rig(std::vector<int>(14, 1), unseamless());
    rig.open();
    // Twelve sections are visited, 0 to 11, so two layouts have to go: the cache is left with 2 to
    // 11.
    for (int section = 1; section < 12; ++section) {
        runAwait(rig.session->goTo(ScriptedPublication::location(section, 0)));
    }
    std::vector<int> cached = rig.session->cachedSections();
    EXPECT_EQ(cached.size(), 10u);
    EXPECT_EQ(cached.back(), 11);
    EXPECT_EQ(cached.front(), 2);  // the least recently used went first
    settle();  // evicted layouts are let go of a turn later
    // `made` is in build order, which is section order here, so its index can stand for the
    // section.
    EXPECT_TRUE(rig.layouter->made[0]->disposed());
    EXPECT_TRUE(rig.layouter->made[1]->disposed());
    EXPECT_FALSE(rig.layouter->made[11]->disposed());
}

TEST(ReaderSessionNavigation, TwoColumnSpreadsRunAcrossChapters)
{
    Rig rig({3, 2, 3}, settings(2));
    rig.open();
    using Units = std::vector<std::pair<int, int>>;
    // Eight pages make four spreads. The third page of section 0 has no partner of its own and is
    // joined by the first page of section 1.
    std::vector<Units> forward{Units{{0, 0}, {0, 1}}, Units{{0, 2}, {1, 0}}, Units{{1, 1}, {2, 0}}, Units{{2, 1}, {2, 2}}};
    EXPECT_EQ(rig.units(), forward[0]);
    EXPECT_TRUE(rig.session->atBookStart());
    for (size_t i = 1; i < forward.size(); ++i) {
        EXPECT_TRUE(runAwait(rig.session->nextPage()));
        EXPECT_EQ(rig.units(), forward[i]);
    }
    EXPECT_TRUE(rig.session->atBookEnd());
    EXPECT_FALSE(runAwait(rig.session->nextPage()));
    // Past the last page there is nothing to preview: the result is empty rather than an error.
    EXPECT_FALSE(runAwait(rig.session->previewPage<int>(true, [](const ReaderLayoutPage&) { return 1; })).has_value());
    // Going back has to give the very same pairs, so the pages are not paired afresh from the
    // other end.
    for (int i = int(forward.size()) - 2; i >= 0; --i) {
        EXPECT_TRUE(runAwait(rig.session->previousPage()));
        EXPECT_EQ(rig.units(), forward[size_t(i)]);
    }
    EXPECT_FALSE(runAwait(rig.session->previousPage()));
    EXPECT_EQ(rig.session->spreadUnits().size(), 2u);
}

TEST(ReaderSessionNavigation, RightToLeftSpreadsPutTheFirstPageOnTheRight)
{
    ReaderLayoutSettings rtl = settings(2);
    rtl.readDirection = QStringLiteral("rtl");
    Rig rig({2}, rtl);
    rig.open();
    const ReaderLayoutPage* page = rig.session->page();
    ASSERT_EQ(page->fragments.size(), 2u);
    // A page moved to another column is wrapped in a group fragment that carries the offset; a
    // page in the left column is not wrapped. The type of fragment thus tells which column a page
    // is in.
    auto* first = dynamic_cast<const ReaderGroupFragment*>(page->fragments[0].get());
    ASSERT_NE(first, nullptr);  // moved into the right column
    EXPECT_GT(first->offset().x(), 0);
    EXPECT_EQ(dynamic_cast<const ReaderGroupFragment*>(page->fragments[1].get()), nullptr);
}

TEST(ReaderSessionDirection, AStoredFindingIsAdoptedOnlyForTheSameSectionFile)
{
    struct Case {
        ReaderDirectionEvidence stored;
        bool rightToLeft;
    };
    // In the first case the finding is about section 1 while the book opens at section 0, yet it
    // applies to the whole book. The second names a path that belongs to another section, the
    // third a section this two-section book lacks.
    std::vector<Case> cases{
        {{1, "s1.xhtml", true, "vertical"}, true},
        {{1, "s0.xhtml", true, "vertical"}, false},  // the book changed
        {{7, "s7.xhtml", true, "vertical"}, false},
    };
    for (const Case& test : cases) {
        Rig rig({2, 2}, settings(2));
        rig.store.storedDirection = test.stored;
        rig.open();
        EXPECT_EQ(rig.session->rightToLeft(), test.rightToLeft) << test.stored.path.toStdString();
        const ReaderLayoutPage* page = rig.session->page();
        ASSERT_EQ(page->fragments.size(), 2u);
        // Right to left, the first page takes the right column.
        EXPECT_EQ(dynamic_cast<const ReaderGroupFragment*>(page->fragments[0].get()) != nullptr, test.rightToLeft);
        // An adopted finding reaches the layouter as an explicit "rtl"; otherwise the setting
        // stays "auto".
        EXPECT_EQ(rig.session->layout()->settings().readDirection, test.rightToLeft ? "rtl" : "auto");
    }
}

TEST(ReaderSessionNavigation, SinglePagesStepAcrossSectionsAndSkipNonLinearOnes)
{
    Rig rig({2, 1, 2}, unseamless(), {1});
    rig.open();
    std::vector<std::pair<int, int>> seen{rig.position()};
    // nextPage() gives false at the end of the book, which ends the loop without an error.
    while (runAwait(rig.session->nextPage())) {
        seen.push_back(rig.position());
    }
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {2, 0}, {2, 1}}));
    EXPECT_TRUE(rig.session->atBookEnd());
    EXPECT_TRUE(rig.session->atSectionEnd());
    EXPECT_DOUBLE_EQ(rig.session->sectionFraction(), 1.0);
    // Turning back passes over the non-linear section as well, from (2, 0) straight to (0, 1).
    EXPECT_TRUE(runAwait(rig.session->previousPage()));
    EXPECT_EQ(rig.position(), std::make_pair(2, 0));
    EXPECT_TRUE(runAwait(rig.session->previousPage()));
    EXPECT_EQ(rig.position(), std::make_pair(0, 1));
}

TEST(ReaderSessionNavigation, JumpsLandWhereTheyShouldAndRefuseBadArguments)
{
    Rig rig({2, 5, 4}, unseamless());
    rig.open();
    struct Case {
        // Stored as a function so that each jump starts only when its turn comes, after the one
        // before it was checked.
        std::function<SharedFuture<void>()> jump;
        std::pair<int, int> position;
    };
    // Half the book is the middle of section 1, the third of its five pages (index 2). A fraction
    // of 1.0 means the last page, not one past it: index 3 of the four in section 2.
    std::vector<Case> cases{
        {[&] { return rig.session->goToFraction(1.0); }, {2, 3}},
        {[&] { return rig.session->goToFraction(0.0); }, {0, 0}},
        {[&] { return rig.session->goToFraction(0.5); }, {1, 2}},
        {[&] { return rig.session->goToSectionFraction(1, 0.5); }, {1, 2}},
        {[&] { return rig.session->goToSectionFraction(2, 1.0); }, {2, 3}},
    };
    for (const Case& test : cases) {
        runAwait(test.jump());
        EXPECT_EQ(rig.position(), test.position);
    }
    EXPECT_DOUBLE_EQ(rig.session->location()->bookFraction, 1.0) << "the last page of the book is its end";
    EXPECT_TRUE(failureOf(rig.session->goToFraction(1.5)).contains("fraction"));
    // Sections run from 0 to 2, so 3 is the first number out of range.
    EXPECT_TRUE(failureOf(rig.session->goToSectionFraction(3, 0.5)).contains("section"));
    EXPECT_EQ(rig.session->phase(), ReaderSessionPhase::failed);
    // Page numbers need a finished count, and this test never moves the clock on for one.
    EXPECT_EQ(failureOf(rig.session->goToPage(1)), "Book pagination is not complete");
}

TEST(ReaderSessionNavigation, PreviewShowsTheComingPageWithoutMoving)
{
    Rig rig({2, 2}, unseamless());
    // The last page of section 0, so the preview has to reach into a section that is not shown.
    rig.open(ScriptedPublication::location(0, 1));
    auto excerpt = runAwait(rig.session->previewPage<QString>(true, [](const ReaderLayoutPage& page) {
        return page.source()->text();
    }));
    EXPECT_EQ(excerpt, std::optional<QString>("Section 1 page 0 text."));
    EXPECT_EQ(rig.position(), std::make_pair(0, 1));
    // The one save comes from opening; a preview records no place.
    EXPECT_EQ(rig.store.saved.size(), 1u);
}

TEST(ReaderSessionNavigation, FollowingALocationTurnsSpreadBySpreadAndIgnoresWhatIsShown)
{
    Rig rig({7}, settings(2));
    rig.open();
    // Page 1 is the second half of the opening spread (0, 1), so following it neither moves nor
    // saves.
    runAwait(rig.session->followLocation(ScriptedPublication::location(0, 1)));
    EXPECT_EQ(rig.store.saved.size(), 1u);  // on screen already

    // Page 5 is the second page of its spread, so the spread starts at page 4 and the pairing from
    // the start of the section is kept.
    runAwait(rig.session->followLocation(ScriptedPublication::location(0, 5)));
    EXPECT_EQ(rig.units(), (std::vector<std::pair<int, int>>{{0, 4}, {0, 5}}));
    runAwait(rig.session->followLocation(ScriptedPublication::location(0, 1)));
    EXPECT_EQ(rig.units(), (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}}));
}

TEST(ReaderSessionLocation, AFailedSaveFailsTheMoveAndFlushRetriesIt)
{
    Rig rig({3});
    rig.open();
    rig.store.saveFailures = 1;
    EXPECT_EQ(failureOf(rig.session->nextPage()), "Store refused");
    EXPECT_EQ(rig.session->phase(), ReaderSessionPhase::failed);
    EXPECT_TRUE(rig.session->error());
    // The place that could not be saved is still pending; writing it now also clears the error.
    runAwait(rig.session->flush());
    EXPECT_FALSE(rig.session->error());
    EXPECT_EQ(rig.store.saved.back().location, "s0:1");
}

TEST(ReaderSessionPagination, CountsEverySectionOnceAndReusesLaidOutOnes)
{
    Rig rig({3, 2, 4}, unseamless());
    rig.open();
    EXPECT_TRUE(rig.runClock([&] { return rig.session->pagination().phase() == ReaderPaginationPhase::ready; }));
    EXPECT_EQ(rig.session->pagination().totalPages(), 9);
    EXPECT_EQ(rig.session->paginationRevision(), 0);
    EXPECT_EQ(rig.session->bookPageNumber(), 1);
    for (int section : rig.layouter->countCalls) {
        EXPECT_EQ(std::count(rig.layouter->countCalls.begin(), rig.layouter->countCalls.end(), section), 1);
        // A section is either laid out or counted, never both: the page count of a finished layout
        // is taken as it is.
        EXPECT_EQ(rig.builds(section), 0);  // laid-out sections are not counted again
    }
    ASSERT_EQ(rig.store.savedSpans.size(), 1u);
    // One entry for each of the four pages of section 2.
    EXPECT_EQ(rig.store.savedSpans[0].at(2), (std::vector<int>{1, 1, 1, 1}));

    // Sections 0 and 1 hold 3 + 2 = 5 pages, so page 7, counted from 1, is the second page of
    // section 2, index 1.
    runAwait(rig.session->goToPage(7));
    EXPECT_EQ(rig.position(), std::make_pair(2, 1));
    EXPECT_EQ(rig.session->bookPageNumber(), 7);
}

TEST(ReaderSessionPagination, AStoredMapIsUsedOnlyWhenItFitsTheBook)
{
    struct Case {
        ReaderPageSpanMap stored;
        bool counts;
    };
    // The book has sections of two pages and one page. The first map covers both; the others lack
    // section 1, have it without pages, or name a section 2 that does not exist. Those must be
    // counted afresh.
    std::vector<Case> cases{
        {{{0, {1, 1}}, {1, {1}}}, false},
        {{{0, {1, 1}}}, true},
        {{{0, {1, 1}}, {1, {}}}, true},
        {{{0, {1, 1}}, {1, {1}}, {2, {1}}}, true},
    };
    for (const Case& test : cases) {
        Rig rig({2, 1}, unseamless());
        rig.store.storedSpans = test.stored;
        rig.open();
        EXPECT_TRUE(rig.runClock([&] { return rig.session->pagination().phase() == ReaderPaginationPhase::ready; }));
        // A stored map that was used is not written back, so a save shows that the book was
        // counted.
        EXPECT_EQ(rig.store.savedSpans.size(), test.counts ? 1u : 0u);
        EXPECT_EQ(rig.session->pagination().totalPages(), 3);
    }
}

TEST(ReaderSessionPagination, AFailedStoreKeepsTheCountAndNotesTheError)
{
    Rig rig({2, 2});
    rig.store.spanSaveFails = true;
    rig.open();
    // Waits for the count to leave the calculating phase rather than for ready, so a count that
    // failed would be caught by the next check.
    EXPECT_TRUE(rig.runClock([&] { return rig.session->pagination().phase() != ReaderPaginationPhase::calculating
                                              && rig.session->paginationRevision() == 0; }));
    EXPECT_EQ(rig.session->pagination().phase(), ReaderPaginationPhase::ready);
    EXPECT_EQ(rig.session->pagination().totalPages(), 4);
    EXPECT_TRUE(rig.session->diagnostics().join("\n").contains("Pagination save: "));
}

TEST(ReaderSessionPagination, StandsStillWhilePausedAndStartsOverOnNewSettings)
{
    Rig rig({2, 2, 2, 2}, unseamless());
    rig.open();
    auto resume = rig.session->pausePrefetch();
    // 800 ms of manual time with the pause in force: counting has to stand still just as
    // preloading does.
    rig.runClock([] { return false; }, 200);
    EXPECT_TRUE(rig.layouter->countCalls.empty());
    EXPECT_NE(rig.session->pagination().phase(), ReaderPaginationPhase::ready);
    resume();
    EXPECT_TRUE(rig.runClock([&] { return rig.session->pagination().phase() == ReaderPaginationPhase::ready; }));

    ReaderLayoutSettings larger = unseamless();
    larger.fontSize = 22;
    runAwait(rig.session->updateSettings(larger));
    EXPECT_EQ(rig.session->pagination().phase(), ReaderPaginationPhase::idle);
    // Cleared after the change, so calls recorded from here on belong to the new settings.
    rig.layouter->countCalls.clear();
    EXPECT_TRUE(rig.runClock([&] { return rig.session->pagination().phase() == ReaderPaginationPhase::ready; }));
    EXPECT_FALSE(rig.layouter->countCalls.empty());  // new settings count again
    EXPECT_EQ(rig.store.savedSpans.size(), 2u);
}

TEST(ReaderSessionPagination, ASettingThatKeepsPageBreaksCountsNothingAgain)
{
    Rig rig({2, 2, 2, 2, 2, 2}, unseamless());  // the last ones lie beyond preloading
    rig.open();
    EXPECT_TRUE(rig.runClock([&] { return rig.session->pagination().phase() == ReaderPaginationPhase::ready; }));
    ReaderLayoutSettings recoloured = unseamless();
    // A colour moves no line and no page break, so the known page counts stay right.
    recoloured.textColor = QColor(Qt::darkBlue);
    runAwait(rig.session->updateSettings(recoloured));
    rig.layouter->countCalls.clear();
    EXPECT_TRUE(rig.runClock([&] { return rig.session->pagination().phase() == ReaderPaginationPhase::ready; }));
    EXPECT_TRUE(rig.layouter->countCalls.empty());
    EXPECT_EQ(rig.session->pagination().totalPages(), 12);
}


// Turns come one after another while the turn animation keeps background work paused, so
// only what was preloaded before the first turn is there. Whatever the length of the
// section being read, the turn into either neighbour must lay nothing out.
TEST(ReaderSessionLayouts, ATurnIntoANeighbourSectionFindsItLaidOut)
{
    struct Case {
        const char* name;
        std::vector<int> pages;
        std::set<int> nonLinear;
        int columns;
        QString start;
        int direction;
        int crossing;  // the section the turns reach
    };
    // The longest runs take 20 turns to cross: from page 0 of a 20-page section forward, or from
    // page 19 back. The spread case turns two pages at a time.
    const std::vector<Case> cases{
        {"a long chapter into the next", {20, 30, 5}, {}, 1, ScriptedPublication::location(0, 0), 1, 1},
        {"a long chapter back into the one before", {30, 20}, {}, 1, ScriptedPublication::location(1, 19), -1, 0},
        {"a title page into a long chapter", {1, 40, 3}, {}, 1, ScriptedPublication::location(0, 0), 1, 1},
        {"past a non-linear section", {12, 4, 9}, {1}, 1, ScriptedPublication::location(0, 0), 1, 2},
        {"a two-page spread into the next chapter", {16, 12}, {}, 2, ScriptedPublication::location(0, 0), 1, 1},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Rig rig(test.pages, test.columns == 1 ? unseamless() : settings(2), test.nonLinear);
        rig.open(test.start);
        // 400 ms in which the preloading may do its work; after the pause below nothing more is
        // prepared.
        rig.runClock([] { return false; }, 100);
        auto resume = rig.session->pausePrefetch();
        // The limit of 40 turns only guards against never arriving; the check after the loop tells
        // whether the section was reached.
        for (int turn = 0; turn < 40 && rig.session->sectionIndex() != test.crossing; ++turn) {
            const size_t built = rig.layouter->layoutCalls.size();
            ASSERT_TRUE(runAwait(test.direction > 0 ? rig.session->nextPage() : rig.session->previousPage()));
            // Time passes before the comparison, so a build that started late, after the turn
            // itself was done, is noticed as well.
            rig.clock->advance(400ms);
            settle();
            EXPECT_EQ(rig.layouter->layoutCalls.size(), built) << "turn " << turn;
        }
        EXPECT_EQ(rig.session->sectionIndex(), test.crossing);
        resume();
    }
}

TEST(ReaderSessionLayouts, AfterATitlePageTheNextChapterStartsWithoutThePreloadDelay)
{
    // Section 0 has a single page, so the very next turn already needs section 1.
    Rig rig({1, 40});
    rig.open();
    rig.clock->advance(8ms);  // half the preload delay: only the step-aside poll passes
    settle();
    EXPECT_EQ(rig.builds(1), 1);
}

// Held layouts are counted in bytes as well as in number: a long chapter's pages are heavy.
TEST(ReaderSessionLayouts, TheCacheKeepsToItsByteBudgetBeyondTheShownSectionAndItsNeighbours)
{
    constexpr std::size_t megabyte = std::size_t(1) << 20;
    struct Case {
        const char* name;
        std::vector<int> pages;
        size_t mostSections;
    };
    // The limit of three is the shown section with its two neighbours, which stay even when they
    // are heavy: at the long chapter that is 4 + 155 + 4 pages, 163 MB.
    const std::vector<Case> cases{
        {"chapters of 20 pages at 1 MB a page", std::vector<int>(9, 20), 3},
        {"one chapter of 155 pages between small ones", {4, 4, 155, 4, 4, 4}, 3},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Rig rig(test.pages, unseamless());
        rig.layouter->bytesPerPage = megabyte;
        rig.open();
        for (int section = 0; section < int(test.pages.size()); ++section) {
            runAwait(rig.session->goTo(ScriptedPublication::location(section, 0)));
            // Gives preloading and the freeing of evicted layouts time to come to rest before the
            // cache is looked at.
            rig.runClock([] { return false; }, 100);
            const std::vector<int> cached = rig.session->cachedSections();
            EXPECT_LE(cached.size(), test.mostSections) << "at section " << section;
            EXPECT_TRUE(std::count(cached.begin(), cached.end(), section));
            if (section + 1 < int(test.pages.size())) {
                EXPECT_TRUE(std::count(cached.begin(), cached.end(), section + 1)) << "the next one stays";
            }
            // Reckons the bytes afresh from the sections still cached, so a layout that was
            // evicted but still counted, or counted twice, would show.
            std::size_t shown = 0;
            for (int kept : cached) {
                shown += size_t(test.pages[size_t(kept)]) * megabyte;
            }
            EXPECT_EQ(rig.session->cachedLayoutBytes(), shown);
        }
    }
}

TEST(ReaderSessionPagination, TheNextSectionToCountIsAskedForBeforeThisOneIsCounted)
{
    Rig rig(std::vector<int>(8, 2), unseamless());
    // Sections already asked for when each count starts.
    std::map<int, std::vector<int>> asked;
    // Copies the list of loads at the moment a count starts; read afterwards, it would hold every
    // load and prove nothing about the order.
    rig.layouter->onCount = [&](int section) { asked[section] = rig.publication->loads; };
    rig.open();
    ASSERT_TRUE(rig.runClock([&] { return rig.session->pagination().phase() == ReaderPaginationPhase::ready; }));
    const std::vector<int>& counted = rig.layouter->countCalls;
    // Sections that were laid out are not counted, so this makes sure enough pairs remain for the
    // loop to check.
    ASSERT_GE(counted.size(), 3u);
    for (std::size_t i = 0; i + 1 < counted.size(); ++i) {
        const std::vector<int>& before = asked[counted[i]];
        EXPECT_NE(std::find(before.begin(), before.end(), counted[i + 1]), before.end()) << counted[i];
    }
    EXPECT_EQ(rig.session->pagination().totalPages(), 16);
}

TEST(ReaderSessionPagination, ClosingMidCountLeavesNoCountRunning)
{
    Rig rig(std::vector<int>(12, 3), unseamless());
    // Scripted counts take no time, so the count stands only where it waits for the held
    // preload of the next section.
    rig.layouter->hold(1);
    rig.open();
    ASSERT_TRUE(rig.runClock([&] { return rig.session->pagination().phase() == ReaderPaginationPhase::calculating; }));
    // The count is under way and stands at the held preload; the release after this lets both see
    // that the session is closing.
    auto closing = rig.session->close();
    rig.layouter->release(1);
    EXPECT_TRUE(rig.runClock([&] { return closing.isDone(); }));
    EXPECT_EQ(rig.session->phase(), ReaderSessionPhase::closed);
    EXPECT_EQ(rig.session->pagination().phase(), ReaderPaginationPhase::idle);
}

// Here each reading of the clock is a step of work (250 us), so slices end. Preloading a
// long neighbour, counting the book and freeing layouts then resume in the same passes of
// the event loop; together they get one 4 ms slice a pass, and at most 1 ms past it (the
// checks of the clock that end it cost steps too). Apart they took a slice each.
TEST(ReaderSessionBackground, PreloadingAndCountingShareOneSlicePerPassAndBothFinish)
{
    // At this cost, 16 readings of the clock use up a 4 ms slice.
    constexpr auto kStep = 250us;
    struct Run {
        std::map<int, std::vector<int>> pageNumbers;
        std::vector<QString> preloaded;  // the long neighbour's pages, by their places
        std::chrono::microseconds longestPass{0};
        int passesCountingDuringTheBuild = 0;
    };
    const auto read = [&](std::chrono::microseconds cost) {
        // Section 3 is long enough that its preload takes many slices, while sections 0 and 1
        // leave the count plenty to do at the same time.
        Rig rig({300, 300, 2, 3000}, unseamless());
        rig.clock->setReadingCost(cost);
        // A title page: the long next section is preloaded at once, the count starts later.
        rig.open(ScriptedPublication::location(2, 0));
        Run run;
        const auto built = [&] {
            const std::vector<int>& finished = rig.layouter->finished;
            return std::find(finished.begin(), finished.end(), 3) != finished.end();
        };
        const auto counted = [&] { return rig.session->pagination().phase() == ReaderPaginationPhase::ready; };
        // The limit only keeps a stalled session from looping for ever; the checks after the loop
        // report which part did not finish.
        for (int pass = 0; pass < 20000 && !(built() && counted()); ++pass) {
            const int countedBefore = rig.layouter->pagesCounted;
            // Noted before the pass, so the pass that completes the build still counts as part of
            // it.
            const bool building = !built();
            // Timers fire inside `advance` as they would in a pass of their own.
            const auto start = rig.clock->time();
            rig.clock->advance(1ms);
            const auto advanced = rig.clock->time();
            QCoreApplication::processEvents();
            // The work done inside `advance` and that done by the event loop are measured apart.
            // The 1 ms that `advance` adds by itself is taken off: if it returns 5 ms later, 4 ms
            // were work.
            run.longestPass = std::max({run.longestPass, advanced - start - 1ms, rig.clock->time() - advanced});
            if (building && rig.layouter->pagesCounted > countedBefore) {
                ++run.passesCountingDuringTheBuild;
            }
        }
        EXPECT_TRUE(built());
        EXPECT_TRUE(counted());
        run.pageNumbers = rig.session->pagination().pageNumbers();
        for (const std::shared_ptr<ReaderLayout>& layout : rig.layouter->made) {
            if (layout->document().path() == QStringLiteral("s3.xhtml")) {
                // Should the section have been laid out more than once, the last layout replaces
                // the earlier ones instead of adding to them.
                run.preloaded.clear();
                for (const ReaderLayoutPage& page : layout->pages()) {
                    run.preloaded.push_back(rig.publication->locationFor(3, *page.fragments.front()->source()));
                }
            }
        }
        return run;
    };
    // With free readings the clock stands still during a pass, so this run gives the result
    // without time slicing for the other to be compared with.
    const Run still = read(0us);
    const Run stepped = read(kStep);
    EXPECT_LE(stepped.longestPass, 4ms + 1ms);
    EXPECT_GT(stepped.passesCountingDuringTheBuild, 0) << "the count waited for the whole build";
    // Where slices end may change when work is done but not its outcome: the page numbers and the
    // places of the pages must be the same in both runs.
    EXPECT_EQ(stepped.pageNumbers, still.pageNumbers);
    EXPECT_EQ(stepped.preloaded, still.preloaded);
}
