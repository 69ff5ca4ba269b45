/*
 * Drives a real ReaderProgressSlider with hand-built mouse events and checks its local value, its
 * reports and its feedback. SliderFixture shows the slider, puts recorders in place of the three
 * report callbacks and turns local values into track pixels, so a test can press, move and release
 * at computed places and then read the events. A click's start and change reports arrive while the
 * release is being sent, but its end report comes later from the event loop, which is why tests
 * call waitForEnd first. Haptic clicks go through one installed pointer that the fixture sets and
 * clears.
 */
#include "app/user_widget/read_widget/reader_progress_slider.h"

#include "app/generated/l10n.h"
#include "app/service/reader_haptics.h"
#include "app/user_widget/pc_reader_menu_icon_action.h"
#include "tests/support/async_test.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <set>

namespace {

// Counts the clicks instead of producing them, so that a test can bound how often the slider
// ticks.
struct CountingHaptics : ReaderHaptics {
    int clicks = 0;
    std::set<int> seen;
    void selectionClick() override { ++clicks; }
};

// A slider on screen with its reports recorded.
struct SliderFixture {
    // The value argument replaces config.value, and report callbacks set by a test are
    // overwritten. The recorders capture this, so the fixture must stay where it was built.
    explicit SliderFixture(ReaderProgressSlider::Config config = {}, double value = 0.5)
    {
        config.value = value;
        config.onChangeStart = [this](double v) { events.push_back({'s', v}); };
        config.onChanged = [this](double v) { events.push_back({'c', v}); };
        config.onChangeEnd = [this](double v) { events.push_back({'e', v}); };
        // A count of 0 is taken as "not chosen" and becomes 101 pages, which makes 100 steps of
        // 0.01 each.
        if (config.pageCount == 0) {
            config.pageCount = 101;
        }
        slider = std::make_unique<ReaderProgressSlider>(std::move(config));
        slider->resize(428, 60);
        slider->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(slider.get()));
        // Installed last, so clicks are counted only from the moment the slider is on screen.
        ReaderHaptics::install(&haptics);
    }
    // The body runs before the members are destroyed, so the installed pointer is cleared while
    // haptics still exists.
    ~SliderFixture() { ReaderHaptics::install(nullptr); }

    // The length the thumb can travel: the track without the inset at both ends. Local 0 lies at x
    // = inset and local 1 at inset + w().
    double w() const { return slider->track()->width() - 2 * ReaderProgressSlider::inset; }
    // The track x of a local value.
    double xOf(double local) const { return ReaderProgressSlider::inset + w() * local; }
    // Delivers one event to the track before returning. As in Qt's own events, a move names no
    // changed button but lists the held one, while a release names the button and lists none as
    // held.
    void send(QEvent::Type type, double x, Qt::MouseButton button = Qt::LeftButton,
              Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget* track = slider->track();
        const QPointF local(x, 29);
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent event(type, local, track->mapToGlobal(local), type == QEvent::MouseMove ? Qt::NoButton : button,
                          buttons, modifiers);
        QApplication::sendEvent(track, &event);
    }
    // Looks only at the last event, so an end left over from an earlier drag satisfies it at once;
    // clear events before waiting for a second one. The ASSERT leaves this helper only, not the
    // calling test.
    void waitForEnd()
    {
        ASSERT_TRUE(processEventsUntil([&] { return !events.empty() && events.back().first == 'e'; }));
    }

    // Reports in order of arrival: 's' for start, 'c' for change, 'e' for end, each with its
    // value. Declared before the slider, so it outlives the callbacks that write to it.
    std::vector<std::pair<char, double>> events;
    CountingHaptics haptics;
    std::unique_ptr<ReaderProgressSlider> slider;
};

TEST(ReaderProgressSliderTest, AClickJumpsThereAndReportsTheEndAfterTheFrame)
{
    SliderFixture fixture;
    fixture.send(QEvent::MouseButtonPress, fixture.xOf(0.8));
    EXPECT_EQ(fixture.slider->localValue(), 0.5); // the press alone changes nothing
    fixture.send(QEvent::MouseButtonRelease, fixture.xOf(0.8));
    // Exactly two reports so far: the end must not be sent from within the release.
    ASSERT_EQ(fixture.events.size(), 2u);
    EXPECT_EQ(fixture.events[0], std::make_pair('s', 0.5));
    EXPECT_EQ(fixture.events[1].first, 'c');
    EXPECT_NEAR(fixture.events[1].second, 0.8, 1e-9);
    fixture.waitForEnd();
    EXPECT_NEAR(fixture.events.back().second, 0.8, 1e-9);
    // A rebuild after the drag brings the outside value back.
    ReaderProgressSlider::Config config = fixture.slider->config();
    config.value = 0.25;
    fixture.slider->setConfig(config);
    EXPECT_DOUBLE_EQ(fixture.slider->localValue(), 0.25);
}

// The first case presses 10 px beside the thumb and moves 40 px on: the thumb travels 40 px and
// stays 10 px behind the pointer. The second presses 60 px away, and the thumb jumps to the
// pointer, 100 px from where it was.
TEST(ReaderProgressSliderTest, MovesPastTheSlopGoDirectAndKeepTheGrabDistance)
{
    struct Case {
        const char* name;
        double pressAt; // offset from the thumb, px
    };
    for (const Case& c : {Case{"near the thumb keeps the distance", 10}, Case{"far puts the thumb under", 60}}) {
        SCOPED_TRACE(c.name);
        SliderFixture fixture;
        const double thumb = fixture.xOf(0.5);
        fixture.send(QEvent::MouseButtonPress, thumb + c.pressAt);
        fixture.send(QEvent::MouseMove, thumb + c.pressAt + 10); // inside the slop
        EXPECT_EQ(fixture.slider->localValue(), 0.5);
        fixture.send(QEvent::MouseMove, thumb + c.pressAt + 40);
        // The inverse of xOf: the pointer's place as a local value.
        const double pointer = (thumb + c.pressAt + 40 - ReaderProgressSlider::inset) / fixture.w();
        const double grabbed = c.pressAt <= ReaderProgressSlider::grabRadius ? c.pressAt / fixture.w() : 0;
        EXPECT_NEAR(fixture.slider->localValue(), pointer - grabbed, 1e-9);
        fixture.send(QEvent::MouseButtonRelease, thumb + c.pressAt + 40);
        fixture.waitForEnd();
    }
}

// Eleven pages make ten steps, so one page is 0.1 of the track.
TEST(ReaderProgressSliderTest, ShiftDragsFinelyAtMostAPagePerSixPixels)
{
    ReaderProgressSlider::Config config;
    config.pageCount = 11;
    SliderFixture fixture(config);
    const double thumb = fixture.xOf(0.5);
    fixture.send(QEvent::MouseButtonPress, thumb, Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_TRUE(fixture.slider->fineDragging());
    EXPECT_EQ(fixture.slider->feedbackText(), S::texts().readerProgressPrecise() + QStringLiteral(" · 50.000%"));
    // No slop in fine mode: 6 px is at most one page of ten.
    fixture.send(QEvent::MouseMove, thumb + 6, Qt::LeftButton, Qt::ShiftModifier);
    const double moved = fixture.slider->localValue() - 0.5;
    EXPECT_GT(moved, 0);
    EXPECT_LE(moved, 0.1 + 1e-12);
    // The tighter of the two bounds: a tenth of the direct speed. On a track with w() = 300 the 6
    // px would be 0.02 directly and at most 0.002 here.
    EXPECT_LE(moved, 6 / (10 * fixture.w()) + 1e-12);
    // A fine press without movement jumps nowhere but still reports start and end.
    fixture.send(QEvent::MouseButtonRelease, thumb + 6);
    fixture.waitForEnd();
    // Without this the next waitForEnd would return on the end of the first drag.
    fixture.events.clear();
    const double before = fixture.slider->localValue();
    fixture.send(QEvent::MouseButtonPress, fixture.xOf(0.9), Qt::LeftButton, Qt::ShiftModifier);
    fixture.send(QEvent::MouseButtonRelease, fixture.xOf(0.9), Qt::LeftButton, Qt::ShiftModifier);
    fixture.waitForEnd();
    EXPECT_EQ(fixture.slider->localValue(), before);
    // Start and end only; a change report would make it three.
    EXPECT_EQ(fixture.events.size(), 2u);
}

TEST(ReaderProgressSliderTest, HoldingStillTurnsTheDragFine)
{
    SliderFixture fixture;
    fixture.send(QEvent::MouseButtonPress, fixture.xOf(0.5));
    EXPECT_FALSE(fixture.slider->fineDragging());
    // No event is sent here: the switch has to come from the slider's own timing while the event
    // loop runs.
    ASSERT_TRUE(processEventsUntil([&] { return fixture.slider->fineDragging(); }));
    // The switch to fine mode is felt as a single click.
    EXPECT_EQ(fixture.haptics.clicks, 1);
    EXPECT_EQ(fixture.slider->progressText(), QStringLiteral("50.000%"));
    fixture.send(QEvent::MouseButtonRelease, fixture.xOf(0.5));
    fixture.waitForEnd();
}

TEST(ReaderProgressSliderTest, ReversedMirrorsTheDragAndSwapsTheButtons)
{
    ReaderProgressSlider::Config config;
    config.reversed = true;
    int next = 0;
    // Only the next chapter has a handler, so just its button is enabled, and reversed places that
    // button on the left.
    config.onNextChapter = [&] { ++next; };
    SliderFixture fixture(config);
    EXPECT_EQ(fixture.slider->leftButton()->toolTip(), S::texts().nextChapter());
    EXPECT_TRUE(fixture.slider->leftButton()->isEnabled());
    EXPECT_FALSE(fixture.slider->rightButton()->isEnabled());
    fixture.slider->leftButton()->click();
    EXPECT_EQ(next, 1);
    // The middle is its own mirror image, so xOf(0.5) finds the thumb in reversed mode too.
    const double thumb = fixture.xOf(0.5);
    fixture.send(QEvent::MouseButtonPress, thumb);
    fixture.send(QEvent::MouseMove, thumb + 60);
    EXPECT_LT(fixture.slider->localValue(), 0.5);
    EXPECT_FALSE(fixture.slider->leftButton()->isEnabled()); // off while dragging
    fixture.send(QEvent::MouseButtonRelease, thumb + 60);
    fixture.waitForEnd();
}

TEST(ReaderProgressSliderTest, TicksAtMostOncePerStepAndIgnoresOtherButtons)
{
    for (const int pages : {1, 500}) {
        SCOPED_TRACE(pages);
        ReaderProgressSlider::Config config;
        config.pageCount = pages;
        SliderFixture fixture(config, 0);
        fixture.send(QEvent::MouseButtonPress, fixture.xOf(1), Qt::RightButton);
        EXPECT_FALSE(fixture.slider->dragging());
        fixture.send(QEvent::MouseButtonPress, fixture.xOf(0));
        // The limit is 1 px past the end so that the last move reaches it. With w() = 300 the last
        // offset is 300; with 301 it is 302, and the value is held at 1.
        for (double x = fixture.xOf(0); x <= fixture.xOf(1) + 1; x += 2) {
            fixture.send(QEvent::MouseMove, x);
        }
        EXPECT_EQ(fixture.slider->localValue(), 1);
        // At most 120 steps whatever the page count; the slop skips the first few.
        if (pages == 1) {
            // A single page has no step to cross, so the whole drag stays silent.
            EXPECT_EQ(fixture.haptics.clicks, 0);
        } else {
            EXPECT_LE(fixture.haptics.clicks, 119);
            EXPECT_GE(fixture.haptics.clicks, 100);
        }
        fixture.send(QEvent::MouseButtonRelease, fixture.xOf(1));
        fixture.waitForEnd();
    }
}

TEST(ReaderProgressSliderTest, AChapterRangeReportsBookFractionsAndTheBubbleNamesTheChapter)
{
    ReaderProgressSlider::Config config;
    // Local values are shares of this range: book value 0.25 gives (0.25 - 0.2) / 0.2 = 0.25, and
    // local 0.5 is reported as 0.2 + 0.5 * 0.2 = 0.3.
    config.rangeBuilder = [] { return ReaderProgressRange{0.2, 0.4, std::nullopt, std::nullopt}; };
    QString title = QStringLiteral("Chapter Two");
    config.chapterTitleAt = [&](double) -> std::optional<QString> { return title; };
    config.chapterPreviewEnabled = true;
    SliderFixture fixture(config, 0.25);
    EXPECT_NEAR(fixture.slider->localValue(), 0.25, 1e-12);
    // Pressed 60 px off the target so that the following move passes the slop and ends exactly on
    // local 0.5.
    fixture.send(QEvent::MouseButtonPress, fixture.xOf(0.5) + 60);
    fixture.send(QEvent::MouseMove, fixture.xOf(0.5));
    EXPECT_NEAR(fixture.events.back().second, 0.3, 1e-9);
    // The text shows the share of the chapter, not the book fraction 0.3, and has one decimal
    // outside fine mode.
    EXPECT_EQ(fixture.slider->feedbackText(), QStringLiteral("50.0%"));
    ASSERT_NE(fixture.slider->bubble(), nullptr);
    EXPECT_EQ(fixture.slider->bubble()->findChild<QLabel*>(QStringLiteral("reader-progress-chapter-title"))->text(), title);
    // The callback holds title by reference, so the next move gets an empty title, and the bubble
    // goes away.
    title.clear();
    fixture.send(QEvent::MouseMove, fixture.xOf(0.6));
    EXPECT_EQ(fixture.slider->bubble(), nullptr);
    fixture.send(QEvent::MouseButtonRelease, fixture.xOf(0.6));
    fixture.waitForEnd();
    EXPECT_NEAR(fixture.events.back().second, 0.32, 1e-9);

    // The empty range keeps the value at 0 and reports its start.
    ReaderProgressSlider::Config empty;
    empty.rangeBuilder = [] { return ReaderProgressRange::empty; };
    SliderFixture flat(empty, 0.7);
    EXPECT_EQ(flat.slider->localValue(), 0);
    flat.send(QEvent::MouseButtonPress, flat.xOf(0.9));
    flat.send(QEvent::MouseButtonRelease, flat.xOf(0.9));
    flat.waitForEnd();
    EXPECT_EQ(flat.events.back().second, 0);
}


TEST(ReaderProgressSliderTest, AControllerMovesTheThumbAfterTheFrameButNeverDuringADrag)
{
    ReaderProgressValue value;
    value.setValue(0.5);
    ReaderProgressSlider::Config config;
    config.controller = &value;
    SliderFixture fixture(config, 0.9);
    EXPECT_DOUBLE_EQ(fixture.slider->localValue(), 0.5) << "the controller wins over the value";

    // A burst of page changes: the thumb follows once, to the last of them.
    value.setValue(0.1);
    value.setValue(0.3);
    EXPECT_DOUBLE_EQ(fixture.slider->localValue(), 0.5) << "not before the frame ends";
    // Only the latest value is applied, once control is back in the event loop.
    ASSERT_TRUE(processEventsUntil([&] { return fixture.slider->localValue() == 0.3; }));

    fixture.send(QEvent::MouseButtonPress, fixture.xOf(0.3));
    fixture.send(QEvent::MouseMove, fixture.xOf(0.3) + 60);
    ASSERT_TRUE(fixture.slider->dragging());
    const double dragged = fixture.slider->localValue();
    value.setValue(0.05);
    // Gives a deferred update its chance to run; without it the next check would pass even if the
    // drag were ignored.
    drainEvents();
    EXPECT_DOUBLE_EQ(fixture.slider->localValue(), dragged) << "the drag keeps the thumb";
    fixture.send(QEvent::MouseButtonRelease, fixture.xOf(0.3) + 60);
    fixture.waitForEnd();

    // A new controller takes over at the next rebuild; the old one is no longer heard.
    ReaderProgressValue other;
    other.setValue(0.75);
    // Taken from the slider because the local config was copied into the fixture and lacks its
    // recorders.
    config = fixture.slider->config();
    config.controller = &other;
    fixture.slider->setConfig(config);
    EXPECT_DOUBLE_EQ(fixture.slider->localValue(), 0.75);
    value.setValue(0.2);
    drainEvents();
    EXPECT_DOUBLE_EQ(fixture.slider->localValue(), 0.75);
}

} // namespace
