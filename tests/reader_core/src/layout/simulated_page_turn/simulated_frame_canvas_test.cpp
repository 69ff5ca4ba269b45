/*
 * Checks that SimulatedFrameCanvas paints a frame into a buffer of its own, on pool threads when
 * they are free, and lays the result on the caller's painter. The callback given to paint() notes
 * which thread ran it and how often, and the finished image or buffer is compared with the same
 * drawing done by one plain painter. The tests share the global thread pool, so those that count
 * on free threads first wait until it is idle.
 */
#include "reader_core/src/layout/simulated_page_turn/simulated_frame_canvas.h"

#include "platform/tarvo_error.h"
#include "tests/support/image_match.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>

namespace {

constexpr QSizeF kFrame(60, 40);

QImage target(QColor fill)
{
    // The frame of 60 by 40 takes 120 by 80 pixels at ratio 2. The extra 20 and 10 pixels make
    // room for the shift by (10, 5).
    QImage image(120 + 20, 80 + 10, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2.0);
    image.fill(fill);
    return image;
}

// A frame that shows where its pixels came from: the left half red, a blue square at the
// right, the rest left alone.
void paintLeftHalf(QPainter& canvas)
{
    canvas.fillRect(QRectF(0, 0, kFrame.width() / 2, kFrame.height()), Qt::red);
    // At ratio 2 the left edge at 40.5 falls on pixel 81 exactly, so a mapping that rounds to
    // whole units first would show.
    canvas.fillRect(QRectF(40.5, 10, 10, 10), Qt::blue);
}

// The frame painted straight onto the target, offset as a child widget's painter may be.
QImage direct(QColor fill, const std::function<void(QPainter&)>& paint)
{
    QImage image = target(fill);
    QPainter canvas(&image);
    canvas.translate(10, 5);
    paint(canvas);
    return image;
}

} // namespace

TEST(SimulatedFrameCanvasTest, PaintsOnAPoolThreadIntoOneBufferAndLaysItWhereTheFrameGoes)
{
    // Each case: whether the frame says it covers everything, what its two frames paint,
    // and the buffer's format.
    const auto whole = [](QPainter& canvas) {
        // This fills the entire frame. In the second case the next frame leaves gaps, so green
        // kept from this one would show through.
        canvas.fillRect(QRectF(QPointF(), kFrame), Qt::green);
        paintLeftHalf(canvas);
    };
    const struct {
        bool opaque;
        std::function<void(QPainter&)> paint[2];
        QImage::Format format;
    } cases[] = {{true, {whole, whole}, QImage::Format_RGB32},
                 {false, {whole, paintLeftHalf}, QImage::Format_ARGB32_Premultiplied}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opaque ? "opaque" : "with gaps");
        SimulatedFrameCanvas canvas;
        const uchar* firstBuffer = nullptr;
        for (int frame = 0; frame < 2; ++frame) {
            // An idle pool, so the frame gets a pool thread however few cores there are.
            QThreadPool::globalInstance()->waitForDone();
            QImage image = target(Qt::yellow);
            QThread* painter = nullptr;
            bool inPool = false;
            {
                // The painter is confined to this block because it must have finished with the
                // image before the pixels are compared.
                QPainter onto(&image);
                onto.translate(10, 5);
                // paint() returns only after the callback has run, so the local variables it
                // writes from another thread can be read afterwards.
                canvas.paint(onto, kFrame, 2.0, c.opaque, [&](QPainter& buffer) {
                    painter = QThread::currentThread();
                    inPool = QThreadPool::globalInstance()->contains(painter);
                    c.paint[frame](buffer);
                });
            }
            EXPECT_NE(painter, QThread::currentThread());
            EXPECT_TRUE(inPool);
            // The same pixels as painting straight onto the target; a gap shows the
            // target, not the frame before.
            EXPECT_EQ(image, direct(Qt::yellow, c.paint[frame])) << "frame " << frame;
            ASSERT_EQ(canvas.buffer().format(), c.format);
            EXPECT_EQ(canvas.buffer().size(), QSize(120, 80));
            if (frame == 0) {
                // Keeps the address of the pixels; finding the same address after the second frame
                // means that the buffer was used again.
                firstBuffer = canvas.buffer().constBits();
            } else {
                EXPECT_EQ(canvas.buffer().constBits(), firstBuffer) << "a new buffer for a frame";
            }
        }
        canvas.release();
        EXPECT_TRUE(canvas.buffer().isNull());
    }
}

TEST(SimulatedFrameCanvasTest, PaintsOnTheCallersThreadWhenThePoolIsBusy)
{
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    QSemaphore started;
    QSemaphore go;
    for (int i = 0; i < threads; ++i) {
        // One blocked task for each thread takes up the whole pool, and waiting on the first
        // semaphore makes sure that all of them are running before the frame starts.
        pool->start([&] {
            started.release();
            go.acquire();
        });
    }
    started.acquire(threads);

    SimulatedFrameCanvas canvas;
    QImage image = target(Qt::yellow);
    QThread* painter = nullptr;
    {
        QPainter onto(&image);
        onto.translate(10, 5);
        // No pool thread can become free until this call returns, so a paint() that waited for one
        // would hang here.
        canvas.paint(onto, kFrame, 2.0, false, [&](QPainter& buffer) {
            painter = QThread::currentThread();
            paintLeftHalf(buffer);
        });
    }
    // The tasks must be let go before waiting for the pool. They use the two semaphores on this
    // stack, so the wait also has to end before the test does.
    go.release(threads);
    pool->waitForDone();
    EXPECT_EQ(painter, QThread::currentThread());
    EXPECT_EQ(image, direct(Qt::yellow, paintLeftHalf));
}

TEST(SimulatedFrameCanvasTest, AFailureWhilePaintingReachesTheCaller)
{
    SimulatedFrameCanvas canvas;
    QImage image = target(Qt::yellow);
    QPainter onto(&image);
    // The callback may throw on a pool thread, and the exception has to be carried over to the
    // thread that called paint().
    EXPECT_THROW(canvas.paint(onto, kFrame, 2.0, true,
                              [](QPainter&) { throw StateError(QStringLiteral("Could not render the page scene")); }),
                 StateError);
    // And the next frame paints as usual.
    canvas.paint(onto, kFrame, 2.0, true, [](QPainter& buffer) { buffer.fillRect(QRectF(QPointF(), kFrame), Qt::red); });
    onto.end();
    EXPECT_EQ(image.pixelColor(10, 10), QColor(Qt::red));
    // The pixel at (130, 85) lies beyond the 120 by 80 that the frame covers, so it keeps the
    // target's colour.
    EXPECT_EQ(image.pixelColor(130, 85), QColor(Qt::yellow));
}

namespace {

// A frame whose smooth edges, shadow gradient and rotated, filtered picture all cross the
// band seams.
void paintCurlLike(QPainter& canvas, QSizeF size)
{
    QImage picture(64, 64, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            // Coordinates run from 0 to 63, so four times any of these values is at most 252 and
            // fits a colour channel.
            picture.setPixel(x, y, qRgb(x * 4, y * 4, (x ^ y) * 4));
        }
    }
    canvas.setRenderHint(QPainter::Antialiasing);
    canvas.setRenderHint(QPainter::SmoothPixmapTransform);
    canvas.fillRect(QRectF(QPointF(), size), QColor(250, 248, 240));
    QPainterPath fold;
    fold.moveTo(size.width() * 0.2, 0);
    fold.lineTo(size.width(), size.height() * 0.1);
    fold.lineTo(size.width() * 0.7, size.height());
    fold.closeSubpath();
    QLinearGradient shadow(0, 0, size.width(), size.height());
    shadow.setColorAt(0, QColor(0, 0, 0, 0));
    shadow.setColorAt(1, QColor(0, 0, 0, 120));
    canvas.fillPath(fold, shadow);
    canvas.save();
    // The clip and the rotation hold only between save and restore, so the caller gets its painter
    // back without them.
    canvas.setClipPath(fold);
    canvas.translate(size.width() / 2, size.height() / 2);
    canvas.rotate(17.5);
    canvas.drawImage(QRectF(-size.width() / 2, -size.height() / 2, size.width(), size.height()), picture);
    canvas.restore();
}

} // namespace

TEST(SimulatedFrameCanvasTest, ATallFrameIsPaintedInBandsThatJoinWithoutASeam)
{
    if (QThread::idealThreadCount() < 2) {
        GTEST_SKIP() << "one core paints one band";
    }
    const QSizeF size(300, 420);
    // The ratio 1.25 gives 375 by 525 pixels, where a seam between pixel rows need not fall on a
    // whole logical unit.
    for (const double ratio : {2.0, 1.25}) {
        SCOPED_TRACE(ratio);
        SimulatedFrameCanvas canvas;
        QImage image(size.toSize() * 3, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        // Several bands may call the callback at the same time, so the counter has to be atomic.
        std::atomic<int> calls = 0;
        QThreadPool::globalInstance()->waitForDone();
        {
            QPainter onto(&image);
            canvas.paint(onto, size, ratio, true, [&](QPainter& band) {
                ++calls;
                // Each band is given the drawing of the complete frame, and the painter it
                // receives decides which part lands in the buffer.
                paintCurlLike(band, size);
            });
        }
        EXPECT_GE(calls.load(), 2);
        EXPECT_LE(calls.load(), SimulatedFrameCanvas::maxBands);

        // One painter over the whole frame.
        QImage whole(canvas.buffer().size(), canvas.buffer().format());
        whole.setDevicePixelRatio(ratio);
        {
            QPainter one(&whole);
            paintCurlLike(one, size);
        }
        // Filtered pixels may round one step apart between bands.
        EXPECT_EQ(matchingShare(canvas.buffer(), whole, 1), 1.0);
    }
}

TEST(SimulatedFrameCanvasTest, PreparingBeforeATurnLeavesTheBufferAndThreadsTheFirstFrameUses)
{
    if (QThread::idealThreadCount() < 2) {
        GTEST_SKIP() << "one core paints one band";
    }
    const QSizeF size(300, 420);
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->waitForDone(); // no threads left from earlier frames
    SimulatedFrameCanvas canvas;
    canvas.prepare(size, 2.0, true);
    // The size is scaled by the ratio: 300 * 2 by 420 * 2. An opaque frame needs no alpha, hence
    // the format below.
    ASSERT_EQ(canvas.buffer().size(), QSize(600, 840));
    EXPECT_EQ(canvas.buffer().format(), QImage::Format_RGB32);
    const uchar* prepared = canvas.buffer().constBits();

    QImage image(size.toSize() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2.0);
    std::atomic<int> calls = 0;
    {
        QPainter onto(&image);
        canvas.paint(onto, size, 2.0, true, [&](QPainter& band) {
            ++calls;
            paintCurlLike(band, size);
        });
    }
    // The frame follows prepare() without a wait for the pool, and it must still be split into at
    // least two bands.
    EXPECT_GE(calls.load(), 2);
    EXPECT_EQ(canvas.buffer().constBits(), prepared) << "the first frame made a buffer of its own";
    QImage whole(canvas.buffer().size(), canvas.buffer().format());
    whole.setDevicePixelRatio(2.0);
    {
        QPainter one(&whole);
        paintCurlLike(one, size);
    }
    EXPECT_EQ(matchingShare(canvas.buffer(), whole, 1), 1.0);

    // A frame of another size or kind replaces what was prepared.
    canvas.prepare(QSizeF(100, 100), 2.0, false);
    // Both the size and the opaque flag differ from before, so the buffer has to change its
    // dimensions and gain an alpha channel.
    EXPECT_EQ(canvas.buffer().size(), QSize(200, 200));
    EXPECT_EQ(canvas.buffer().format(), QImage::Format_ARGB32_Premultiplied);
}
