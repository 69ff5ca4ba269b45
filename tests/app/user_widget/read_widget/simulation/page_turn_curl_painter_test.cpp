/*
 * Paints the same curl frame twice, once straight onto a canvas already filled with the background
 * and once through paintFrame with a SimulatedFrameCanvas, and expects equal images. The cases
 * vary page format and background, so the background has to come out alike behind opaque pages,
 * through holes and when it is itself see-through.
 */
#include "app/user_widget/read_widget/simulation/page_turn_curl_painter.h"

#include "reader_core/src/layout/simulated_page_turn/simulated_frame_canvas.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace {

constexpr QSizeF kSize(100, 80);

// A page of `format`, `paper` but for a hole in its middle left fully clear.
QImage page(QImage::Format format, QColor paper)
{
    QImage image(200, 160, format);
    image.fill(paper);
    if (image.hasAlphaChannel()) {
        QPainter holes(&image);
        // Source mode replaces the pixels; the default mode would blend fully clear paint over the
        // paper and leave it unchanged.
        holes.setCompositionMode(QPainter::CompositionMode_Source);
        holes.fillRect(QRect(20, 60, 40, 40), Qt::transparent);
    }
    return image;
}

QImage target()
{
    QImage image((kSize * 2.0).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2.0);
    // A new QImage holds uninitialised pixels, so both targets start from the same black, which
    // also shows through the half-clear blue background.
    image.fill(Qt::black);
    return image;
}

} // namespace

TEST(PageTurnCurlPainterTest, FramesThroughACanvasShowTheBackgroundWherePagesLeaveGaps)
{
    const struct {
        const char* name;
        QImage::Format format;
        QColor background;
    } cases[] = {{"opaque pages", QImage::Format_RGB32, QColor(250, 240, 220)},
                 {"pages with holes", QImage::Format_ARGB32_Premultiplied, QColor(250, 240, 220)},
                 {"a see-through background", QImage::Format_ARGB32_Premultiplied, QColor(0, 0, 255, 128)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedPageCurlPainter::Frame frame;
        frame.size = kSize;
        frame.split = {PageTurningDirection::next, std::make_shared<const StraightLine>(QPointF(70, 80), QPointF(-10, -80))};
        frame.current = page(c.format, QColor(200, 40, 40));
        frame.revealed = page(c.format, QColor(40, 160, 40));
        frame.back = PageTurnCurlPainter::veiled(frame.current);
        frame.foldProgress = 0.3;
        PageTurnCurlPainter painter;

        QImage straight = target();
        {
            // The inner block ends the painter before the image is compared.
            QPainter canvas(&straight);
            canvas.fillRect(QRectF(QPointF(), kSize), c.background);
            painter.paint(canvas, frame);
        }
        QImage aside = target();
        SimulatedFrameCanvas frames;
        {
            QPainter canvas(&aside);
            PageTurnCurlPainter::paintFrame(canvas, painter, frame, c.background, 2.0, frames);
        }
        EXPECT_EQ(aside, straight);
    }
}
