#include "reader_core/src/layout/reader_page_transition/native_page_transition_painter.h"

#include "tests/reader_core/src/layout/reader_page_transition/page_curl_frame_test_support.h"

#include "reader_core/src/layout/simulated_page_turn/simulated_frame_canvas.h"

#include <QDir>
#include <QPainter>
#include <QThread>

#include <gtest/gtest.h>

using namespace curl_test;

namespace {

// A page of one flat colour, so a pixel tells which page shows there.
ReaderPageScenePtr flat(QSizeF size, QRgb colour)
{
    return std::make_shared<ReaderPageScene>(
        [size, colour](QPainter& canvas) { canvas.fillRect(QRectF(QPointF(0, 0), size), QColor::fromRgba(colour)); },
        size, 1.0);
}

constexpr QRgb current = 0xFF2040A0;
constexpr QRgb target = 0xFFA04020;

PageTransitionState flatState(const QString& mode, bool forward, bool rightToLeft, double progress,
                              QSizeF size = QSizeF(600, 100))
{
    PageTransitionState state;
    state.mode = mode;
    state.forward = forward;
    state.rightToLeft = rightToLeft;
    state.progress = progress;
    state.size = size;
    state.currentScene = flat(size, current);
    state.targetScene = flat(size, target);
    return state;
}

QImage renderFlat(const PageTransitionState& state, QSizeF size = QSizeF(600, 100))
{
    QImage image(size.toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter canvas(&image);
    NativePageTransitionPainter::paintFrame(canvas, size, state);
    return image;
}

} // namespace

TEST(ReaderPageSceneTest, RasterKeepsDeviceResolutionWithinTheCaps)
{
    struct Case {
        QSizeF size;
        double ratio;
        QSize pixels;
    };
    for (const Case c : {Case{{1000, 800}, 2, {2000, 1600}}, Case{{1000, 800}, 4, {3238, 2590}},
                         Case{{3000, 2000}, 2, {3547, 2364}}, Case{{0.5, 0.5}, 1, {1, 1}},
                         Case{{5000, 100}, 2, {4096, 81}}, Case{{0, 800}, 2, {1, 1}}, Case{{800, 600}, NAN, {800, 600}}}) {
        EXPECT_EQ(ReaderPageScene::rasterSize(c.size, c.ratio), c.pixels) << c.size.width() << "x" << c.size.height();
    }
}

TEST(ReaderPageSceneTest, APageWithGapsIsNotOpaque)
{
    // A curl paints the page background under the back only where the page lets it through.
    ReaderPageScene scene([](QPainter& canvas) { canvas.fillRect(QRectF(0, 0, 50, 39.5), Qt::red); },
                          QSizeF(50, 40), 1.0);
    scene.rasterize();
    EXPECT_FALSE(scene.opaque());
}

TEST(ReaderPageSceneTest, TheVeiledBackIsMadeOnceAndGoesWithTheScene)
{
    ReaderPageScene scene([](QPainter& canvas) { canvas.fillRect(QRectF(0, 0, 50, 40), QColor(0, 0, 200)); },
                          QSizeF(50, 40), 1.0);
    EXPECT_EQ(scene.veiledImage(QColor(255, 255, 255, 64)), nullptr) << "nothing to veil before the raster";
    scene.rasterize();
    const QImage* veiled = scene.veiledImage(QColor(255, 255, 255, 64));
    ASSERT_NE(veiled, nullptr);
    // White at a quarter over blue, as the veil painted over the back would give.
    const QColor pixel = veiled->pixelColor(25, 20);
    EXPECT_NEAR(pixel.red(), 64, 1);
    EXPECT_NEAR(pixel.blue(), 214, 1);
    EXPECT_EQ(pixel.alpha(), 255);
    EXPECT_EQ(scene.veiledImage(QColor(255, 255, 255, 64))->cacheKey(), veiled->cacheKey()) << "once a turn";
    EXPECT_EQ(scene.image()->pixelColor(25, 20), QColor(0, 0, 200)) << "the raster itself is untouched";
    scene.dispose();
    EXPECT_EQ(scene.veiledImage(QColor(255, 255, 255, 64)), nullptr);
}

TEST(ReaderPageSceneTest, RasterizesOnceAndDisposesOnce)
{
    int paints = 0;
    ReaderPageScene scene(
        [&paints](QPainter& canvas) {
            ++paints;
            canvas.fillRect(QRectF(0, 0, 50, 40), Qt::red);
        },
        QSizeF(50, 40), 2.0);
    scene.rasterize();
    scene.rasterize();
    EXPECT_EQ(paints, 1);
    ASSERT_TRUE(scene.image());
    EXPECT_EQ(scene.image()->size(), QSize(100, 80));
    EXPECT_TRUE(scene.opaque());
    QImage out(50, 40, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::black);
    {
        QPainter canvas(&out);
        scene.paint(canvas);
    }
    EXPECT_EQ(out.pixel(25, 20), 0xFFFF0000u);
    EXPECT_EQ(paints, 1); // painted from the image
    scene.dispose();
    scene.dispose();
    EXPECT_TRUE(scene.disposed());
    EXPECT_FALSE(scene.image());
}

TEST(NativePageTransitionPainterTest, SlideAndCoverPlaceThePages)
{
    struct Case {
        const char* mode;
        bool forward;
        bool rightToLeft;
        double progress;
        std::vector<std::pair<int, QRgb>> samples; // x -> colour at mid height
    };
    const std::vector<Case> cases = {
        // Both pages move left: current at -300, target at +300.
        {"slide", true, false, 0.5, {{10, current}, {299, current}, {301, target}, {599, target}}},
        {"slide", true, false, 0.25, {{10, current}, {449, current}, {451, target}}},
        {"slide", false, false, 0.25, {{149, target}, {151, current}}},
        // Cover: the target lies still, the current page slides left over it to -150.
        {"cover", true, false, 0.25, {{10, current}, {449, current}, {500, target}}},
        // Right to left, backward: the previous page slides in from the left to +300.
        {"cover", false, true, 0.5, {{10, current}, {250, current}, {310, target}, {599, target}}},
        // Unknown modes paint like cover.
        {"webview", true, false, 0.25, {{10, current}, {500, target}}},
        {"slide", true, false, 0.0, {{0, current}, {599, current}}},
        {"cover", true, false, 1.0, {{0, target}, {599, target}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " forward " << c.forward << " rtl " << c.rightToLeft << " p "
                                        << c.progress);
        const QImage frame = renderFlat(flatState(QString::fromLatin1(c.mode), c.forward, c.rightToLeft, c.progress));
        for (const auto& [x, colour] : c.samples) {
            EXPECT_EQ(frame.pixel(x, 50), colour) << "x " << x;
        }
    }
}

TEST(NativePageTransitionPainterTest, CoverShadowFadesAwayFromTheMovingPage)
{
    const QImage ltr = renderFlat(flatState(QStringLiteral("cover"), true, false, 0.25));
    // Darkest beside the page at 450, gone by 466.
    EXPECT_LT(qRed(ltr.pixel(450, 50)), qRed(ltr.pixel(458, 50)));
    EXPECT_LT(qRed(ltr.pixel(458, 50)), qRed(ltr.pixel(465, 50)));
    EXPECT_EQ(ltr.pixel(467, 50), target);
    EXPECT_NEAR(qRed(ltr.pixel(450, 50)), qRed(target) * (1 - 0.18), 4);

    const QImage rtl = renderFlat(flatState(QStringLiteral("cover"), false, true, 0.5));
    EXPECT_LT(qBlue(rtl.pixel(299, 50)), qBlue(rtl.pixel(290, 50)));
    EXPECT_EQ(rtl.pixel(283, 50), current);
}

TEST(NativePageTransitionPainterTest, EndsShowOnePageAndNothingWithoutAScene)
{
    PageTransitionState done = flatState(QStringLiteral("simulated"), true, false, 0.7);
    done.completed = true;
    EXPECT_EQ(renderFlat(done).pixel(300, 50), target);
    PageTransitionState dragging = flatState(QStringLiteral("slide"), true, false, 1.0);
    dragging.dragging = true; // still under the finger: not the end yet
    EXPECT_EQ(renderFlat(dragging).pixel(10, 50), target);

    // A curl whose target is still being prepared shows the current page unchanged.
    PageTransitionState waiting = flatState(QStringLiteral("simulated"), true, false, 0.4);
    waiting.targetScene = nullptr;
    waiting.foldLine = std::make_shared<const StraightLine>(QPointF(300, 100), QPointF(0, -100));
    EXPECT_EQ(renderFlat(waiting).pixel(500, 50), current);

    // A still spread in curl mode carries the spine's shade.
    PageTransitionState spread = flatState(QStringLiteral("simulated"), true, false, 0.0);
    spread.doublePage = true;
    const QImage still = renderFlat(spread);
    EXPECT_LT(qBlue(still.pixel(300, 50)), qBlue(current));
    EXPECT_EQ(still.pixel(280, 50), current);

    PageTransitionState none;
    const QImage untouched = renderFlat(none);
    EXPECT_EQ(untouched.pixel(300, 50), 0xFF000000u);
}

TEST(NativePageTransitionPainterTest, SinglePageCurlShowsTheMirroredPageUnderAVeil)
{
    const QSizeF size(400, 300);
    PageTransitionState state = flatState(QStringLiteral("simulated"), true, false, 0.25, size);
    state.currentScene = drawnPage(size, QColor(0xFFFFFFFF), QColor(0xFF000000), 1.0);
    state.targetScene = flat(size, target);
    state.targetScene->rasterize();
    state.backgroundColor = QColor(0xFFFFFFFF);
    // Folded along x = 300: the next page shows right of it, the back lies over 200..300.
    state.foldLine = std::make_shared<const StraightLine>(QPointF(300, 300), QPointF(0, -300));
    const QImage frame = renderFlat(state, size);
    EXPECT_EQ(frame.pixel(395, 150), target);
    // The back mirrors the current page's right part: its right margin (page x 370..400,
    // blank paper) appears at 200..230 under the veil; the flat page left of 200 is intact.
    const QRgb back = frame.pixel(215, 20);
    EXPECT_GT(qRed(back), 200);
    EXPECT_EQ(frame.pixel(10, 20), 0xFFFFFFFFu);
    // Ink under the veil is lightened: alpha 64 of white over black.
    const QImage veiled = frame;
    int darkest = 255;
    for (int x = 232; x < 280; ++x) {
        darkest = std::min(darkest, qRed(veiled.pixel(x, static_cast<int>(300 * 0.08) + 3)));
    }
    EXPECT_GE(darkest, 60);
    EXPECT_LE(darkest, 110);
}

TEST(NativePageTransitionPainterTest, SpreadCurlShowsTheTargetOnTheBackWithoutAVeil)
{
    const QSizeF size(800, 300);
    PageTransitionState state = flatState(QStringLiteral("simulated"), true, false, 0.3, size);
    state.doublePage = true;
    state.targetScene = std::make_shared<ReaderPageScene>(
        [size](QPainter& canvas) {
            canvas.fillRect(QRectF(0, 0, size.width() / 2, size.height()), QColor::fromRgba(0xFF00A000));
            canvas.fillRect(QRectF(size.width() / 2, 0, size.width() / 2, size.height()),
                            QColor::fromRgba(target));
        },
        size, 1.0);
    state.targetScene->rasterize();
    state.foldLine = std::make_shared<const StraightLine>(QPointF(700, 300), QPointF(0, -300));
    const QImage frame = renderFlat(state, size);
    EXPECT_EQ(frame.pixel(780, 150), target); // revealed: the next spread's right page
    EXPECT_EQ(frame.pixel(300, 150), current); // the left page lies still
    // The back (600..700) shows the next spread's left page, mirrored, without a veil;
    // the fold shadow darkens it near 700 only.
    EXPECT_EQ(frame.pixel(610, 150), 0xFF00A000u);
    EXPECT_LT(qGreen(frame.pixel(698, 150)), 0xA0);
}

TEST(NativePageTransitionPainterTest, FoldLineIsScaledWithAResizedView)
{
    const QSizeF captured(400, 300);
    PageTransitionState state = flatState(QStringLiteral("simulated"), true, false, 0.25, captured);
    state.foldLine = std::make_shared<const StraightLine>(QPointF(300, 300), QPointF(0, -300));
    state.backgroundColor = QColor(0xFFFFFFFF);
    const QImage frame = renderFlat(state, QSizeF(800, 150));
    // Revealed right of x = 600 in the doubled width; the scenes stretch with it.
    EXPECT_EQ(frame.pixel(790, 75), target);
    EXPECT_EQ(frame.pixel(100, 75), current);
    EXPECT_NE(frame.pixel(590, 75), target);
}

TEST(NativePageTransitionPainterTest, CurlFrameMatchesItsReference)
{
    const QSizeF size(300, 400);
    const QImage frame = renderFrame(simulatedFrame(size, 0.5), size);
    const QString reference = QStringLiteral(TARVO_TEST_FIXTURES "/page_curl/single_half.png");
    if (const QByteArray out = qgetenv("TARVO_WRITE_CURL_REFERENCE"); !out.isEmpty()) {
        ASSERT_TRUE(frame.save(reference));
    }
    QImage expected(reference);
    ASSERT_FALSE(expected.isNull()) << reference.toStdString();
    expected.setDevicePixelRatio(2.0);
    EXPECT_GE(matchingShare(frame, expected, 8), 0.995);
}

TEST(NativePageTransitionPainterTest, FramesThroughACanvasAreTheFramesPaintedStraight)
{
    // Rastered scenes are painted aside (the canvas keeps a buffer, the spread in two or
    // more bands); a frame that covers everything keeps an opaque one.
    for (const bool doublePage : {false, true}) {
        SCOPED_TRACE(doublePage ? "spread" : "single page");
        const QSizeF size = doublePage ? QSizeF(400, 200) : QSizeF(200, 200);
        const PageTransitionState state = simulatedFrame(size, 0.5, doublePage);
        QImage aside((size * 2.0).toSize(), QImage::Format_ARGB32_Premultiplied);
        aside.setDevicePixelRatio(2.0);
        aside.fill(Qt::black);
        SimulatedFrameCanvas canvas;
        {
            QPainter onto(&aside);
            NativePageTransitionPainter::paintFrame(onto, size, 2.0, state, canvas);
        }
        EXPECT_EQ(canvas.buffer().format(), QImage::Format_RGB32);
        // Bands of a tall frame may round a filtered pixel one step apart.
        EXPECT_EQ(matchingShare(aside, renderFrame(state, size), 1), 1.0);
    }
}

TEST(NativePageTransitionPainterTest, RecordedScenesArePaintedOnTheCallersThread)
{
    const QSizeF size(200, 100);
    QThread* painter = nullptr;
    const auto recorded = [&](QRgb colour) {
        return std::make_shared<ReaderPageScene>(
            [&painter, size, colour](QPainter& canvas) {
                painter = QThread::currentThread();
                canvas.fillRect(QRectF(QPointF(0, 0), size), QColor::fromRgba(colour));
            },
            size, 1.0);
    };
    PageTransitionState state = flatState(QStringLiteral("slide"), true, false, 0.25, size);
    state.currentScene = recorded(current);
    state.targetScene = recorded(target);
    QImage image(size.toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    SimulatedFrameCanvas canvas;
    {
        QPainter onto(&image);
        NativePageTransitionPainter::paintFrame(onto, size, 1.0, state, canvas);
    }
    EXPECT_EQ(painter, QThread::currentThread());
    EXPECT_TRUE(canvas.buffer().isNull());
    EXPECT_EQ(image, renderFlat(state, size));
}
