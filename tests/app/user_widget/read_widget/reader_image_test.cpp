/*
 * Loads pictures from memory into a ReaderImage and checks what it shows while loading, after a
 * failure and during an animation. Loading finishes through the event loop, so the tests wait for
 * imageLoaded or poll a state. The animation tests put a manual clock in place of the default one,
 * so playing time moves only when a test advances it. Decoding does not follow that clock, which
 * is why a test waits for the next frame to be ready before it moves the time on.
 */
#include "app/service/reader_image_source.h"
#include "app/user_widget/read_widget/reader_image.h"
#include "tests/support/image_bytes.h"
#include "app/user_widget/read_widget/reader_image_animation.h"
#include "app/user_widget/read_widget/reader_raw_image.h"
#include "platform/animation_clock.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>

namespace {

QByteArray png(QSize size, QColor color)
{
    return pngBytes(size.width(), size.height(), color);
}

// Only a hang fails on this deadline.
constexpr int kHangMs = 60000;

} // namespace

TEST(ReaderImageTest, KeepsThePictureUntilTheNextOneIsReady)
{
    ReaderImage view;
    view.resize(200, 100);
    // The spy is connected before setSource, so a load that finishes early is still counted.
    QSignalSpy loaded(&view, &ReaderImage::imageLoaded);
    view.setSource(ReaderImageSource::memory(png({40, 20}, Qt::red)));
    ASSERT_TRUE(loaded.wait(kHangMs));
    EXPECT_EQ(view.rawImage()->image().size(), QSize(40, 20));

    view.setSource(ReaderImageSource::memory(png({30, 30}, Qt::blue)));
    // No event loop has run since setSource, so this looks at the view while the second picture is
    // still pending.
    EXPECT_EQ(view.rawImage()->image().size(), QSize(40, 20)) << "gapless: the old picture stays meanwhile";
    // wait() returns true only for a signal that arrives during the wait, so the first load,
    // already in the spy, does not satisfy it.
    ASSERT_TRUE(loaded.wait(kHangMs));
    EXPECT_EQ(view.rawImage()->image().size(), QSize(30, 30));
    EXPECT_FALSE(view.failed());
}

TEST(ReaderImageTest, AFailedPictureShowsTheErrorView)
{
    ReaderImage view;
    view.resize(200, 100);
    view.setSource(ReaderImageSource::memory(QByteArray("not a picture")));
    // The failure is polled for up to 6000 rounds of 10 ms, the same 60 s as kHangMs. The spy is
    // there just to run the event loop for each round; no imageLoaded is expected.
    for (int i = 0; i < 6000 && !view.failed(); ++i) {
        QSignalSpy never(&view, &ReaderImage::imageLoaded);
        never.wait(10);
    }
    ASSERT_TRUE(view.failed());
    auto* label = view.findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("Load Failed"));
}

namespace {

QByteArray imageFixture(const QString& name)
{
    QFile file(fixturePath(QStringLiteral("image_pipeline/") + name));
    // ASSERT_TRUE needs a function that returns void, so a missing file is recorded with
    // EXPECT_TRUE and the caller goes on with empty bytes.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return file.readAll();
}

// Red, blue, green: the three frames of the animation fixtures.
QRgb frameColor(int frame)
{
    const QRgb colors[] = {qRgb(255, 0, 0), qRgb(0, 0, 255), qRgb(0, 128, 0)};
    // The remainder lets callers pass a running step count: step 4 is frame 1 of the second play,
    // so blue.
    return colors[frame % 3];
}

// Compares just the centre pixel and lets each channel differ by 2, so small colour shifts from
// decoding do not fail a test.
bool shows(const QImage& image, QRgb color)
{
    const QColor pixel = image.pixelColor(image.width() / 2, image.height() / 2);
    return std::abs(pixel.red() - qRed(color)) <= 2 && std::abs(pixel.green() - qGreen(color)) <= 2 &&
           std::abs(pixel.blue() - qBlue(color)) <= 2;
}

// Installs the manual clock before a test creates its view, so the view's animation runs on it.
// Tests must not rely on real time passing.
class ReaderImageAnimationTest : public ::testing::Test {
protected:
    void SetUp() override { AnimationClock::setDefaultClock(&clock); }
    void TearDown() override
    {
        // Pending events run while the manual clock is still installed. The default is then reset
        // before the clock member is destroyed, so no pointer to it is left behind.
        drainEvents();
        AnimationClock::setDefaultClock(nullptr);
    }

    // Waits until the animation has the next frame ready, then moves the clock on.
    void advanceDecoded(ReaderImageAnimation* animation, double ms)
    {
        // On a timeout this leaves only the helper: the failure is recorded, the clock stays where
        // it was and the calling test continues.
        ASSERT_TRUE(processEventsUntil([&] { return animation->hasNextFrame(); }));
        clock.advance(ms);
    }

    ManualAnimationClock clock;
};

} // namespace

TEST_F(ReaderImageAnimationTest, PlaysEachFrameForItsDurationAndStopsAfterItsLoops)
{
    for (const QString& name : {QStringLiteral("anim.gif"), QStringLiteral("anim.webp")}) {
        SCOPED_TRACE(name.toStdString());
        ReaderImage view;
        view.resize(200, 100);
        // The view has to be shown, since a hidden one pauses its animation.
        view.show();
        QSignalSpy loaded(&view, &ReaderImage::imageLoaded);
        view.setSource(ReaderImageSource::memory(imageFixture(name)));
        ASSERT_TRUE(loaded.wait(kHangMs));
        ReaderImageAnimation* animation = view.animation();
        ASSERT_NE(animation, nullptr);
        EXPECT_EQ(view.frameNumber(), 0);
        EXPECT_TRUE(shows(view.rawImage()->image(), frameColor(0)));
        EXPECT_EQ(clock.users(), 1) << "the clock ticks only for a running animation";

        // 100, 200 and 300 ms, played twice (one repetition); each step lands 1 ms short of
        // the frame's end, then on it.
        const int durations[] = {100, 200, 300};
        // Five steps cover the six frames of two plays. Step 3 spends 299 ms on frame 2, and the
        // last 1 ms wraps to frame 0, where the second play starts; step 5 ends on frame 2 again.
        for (int step = 1; step < 6; ++step) {
            advanceDecoded(animation, durations[(step - 1) % 3] - 1);
            EXPECT_EQ(view.frameNumber(), (step - 1) % 3) << "step " << step;
            clock.advance(1);
            EXPECT_EQ(view.frameNumber(), step % 3) << "step " << step;
            EXPECT_TRUE(shows(view.rawImage()->image(), frameColor(step))) << "step " << step;
        }
        // The animation is finished as soon as that last frame appears; its own 300 ms do not have
        // to pass first.
        EXPECT_TRUE(animation->isFinished()) << "the last frame of the second play stays";
        EXPECT_EQ(clock.users(), 0);
        clock.advance(10000);
        EXPECT_EQ(view.frameNumber(), 2);
    }
}

TEST_F(ReaderImageAnimationTest, AHiddenViewPausesItsAnimation)
{
    QWidget window;
    window.resize(200, 100);
    auto* view = new ReaderImage(&window);
    view->resize(200, 100);
    window.show();
    QSignalSpy loaded(view, &ReaderImage::imageLoaded);
    view->setSource(ReaderImageSource::memory(imageFixture(QStringLiteral("anim.gif"))));
    ASSERT_TRUE(loaded.wait(kHangMs));
    ReaderImageAnimation* animation = view->animation();
    // This uses up 60 of the first frame's 100 ms.
    advanceDecoded(animation, 60);

    // The parent window is hidden, not the view itself, so the view must also notice when an
    // ancestor takes it off the screen.
    window.hide();
    EXPECT_FALSE(animation->isRunning());
    EXPECT_EQ(clock.users(), 0);
    clock.advance(5000);
    EXPECT_EQ(view->frameNumber(), 0);

    // Shown again, the first frame has its remaining 40 ms left.
    window.show();
    clock.advance(39);
    EXPECT_EQ(view->frameNumber(), 0);
    clock.advance(1);
    EXPECT_EQ(view->frameNumber(), 1);
}

TEST_F(ReaderImageAnimationTest, ABrokenLaterFrameKeepsTheLastGoodOne)
{
    QByteArray webp = imageFixture(QStringLiteral("anim.webp"));
    // Ten bytes, 0x81 to 0x8a, are overwritten. The offsets belong to this exact fixture, so a
    // newly made anim.webp needs new ones.
    for (int i = 0x81; i < 0x8b; ++i) {
        webp[i] = char(0xff); // the bitstream of the second frame
    }
    ReaderImage view;
    view.resize(200, 100);
    view.show();
    QSignalSpy loaded(&view, &ReaderImage::imageLoaded);
    view.setSource(ReaderImageSource::memory(webp));
    ASSERT_TRUE(loaded.wait(kHangMs));
    ReaderImageAnimation* animation = view.animation();
    ASSERT_NE(animation, nullptr);
    // The clock has not moved yet: the failed decode alone finishes the animation, before the
    // broken frame is due.
    ASSERT_TRUE(processEventsUntil([&] { return animation->isFinished(); }));
    clock.advance(1000);
    EXPECT_EQ(view.frameNumber(), 0);
    EXPECT_TRUE(shows(view.rawImage()->image(), frameColor(0)));
    EXPECT_FALSE(view.failed()) << "the picture showed; only its animation stopped";
    EXPECT_EQ(clock.users(), 0);
}

TEST_F(ReaderImageAnimationTest, TheFrameBuilderWrapsEveryFrame)
{
    ReaderImage view;
    view.resize(200, 100);
    view.show();
    std::vector<std::optional<int>> calls;
    // The test deletes neither widget, so a QPointer that turns null shows that the view deleted
    // it.
    QPointer<QWidget> loading;
    QPointer<QWidget> frame;
    view.setFrameBuilder([&](ReaderImage* image, ReaderRawImage* raw, std::optional<int> number) -> QWidget* {
        calls.push_back(number);
        // No number means that there is no picture yet. Both branches return the existing widget
        // on a repeated call, so a frame change does not build a new wrapper.
        if (!number) {
            return loading ? loading.data() : (loading = new QLabel(QStringLiteral("loading"), image)).data();
        }
        if (!frame) {
            frame = new QWidget(image);
            // The raw image becomes a child of the wrapper, so it would be deleted along with it
            // unless it is taken out first.
            raw->setParent(frame);
        }
        return frame;
    });
    // Setting the builder calls it at once, even though the view has no source.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::nullopt);
    EXPECT_TRUE(loading && loading->isVisible());

    QSignalSpy loaded(&view, &ReaderImage::imageLoaded);
    view.setSource(ReaderImageSource::memory(imageFixture(QStringLiteral("anim.gif"))));
    ASSERT_TRUE(loaded.wait(kHangMs));
    EXPECT_TRUE(loading.isNull()) << "the replaced wrapper goes";
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->isAncestorOf(view.rawImage()));
    EXPECT_TRUE(view.rawImage()->isVisible());
    advanceDecoded(view.animation(), 100);
    // One call for loading and one per frame shown: the builder is not called again for a frame
    // that is already up.
    EXPECT_EQ(calls, (std::vector<std::optional<int>>{std::nullopt, 0, 1}));

    // Without a wrapper the raw image comes back out of the old one before it goes.
    view.setFrameBuilder({});
    EXPECT_TRUE(frame.isNull());
    EXPECT_EQ(view.rawImage()->parentWidget(), &view);
    EXPECT_TRUE(view.rawImage()->isVisible());
}
