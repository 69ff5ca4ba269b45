/*
 * Builds still frames of a page curl for image tests, with no event loop or gesture involved.
 * simulatedFrame paints two differently coloured pages through drawnPage and puts them with the
 * fold geometry into one PageTransitionState; renderFrame then paints that state into an image.
 * The fold comes from the same SimulatedPageTurnMotion functions throughout, so anchor, target and
 * position agree with each other.
 */
#include "tests/reader_core/src/layout/reader_page_transition/page_curl_frame_test_support.h"

#include "reader_core/src/layout/reader_page_transition/native_page_transition_painter.h"
#include "reader_core/src/layout/simulated_page_turn/simulated_page_turn_motion.h"

#include <QPainter>

#include <cmath>

namespace curl_test {

ReaderPageScenePtr drawnPage(QSizeF size, QColor paper, QColor ink, double pixelRatio, bool rasterized)
{
    // Captures by value, so the picture stays valid if it is painted after this call has returned.
    auto picture = [size, paper, ink](QPainter& canvas) {
        canvas.fillRect(QRectF(QPointF(0, 0), size), paper);
        // Lines of "text" starting at the left margin, shorter on the right: a mirrored
        // back is easy to tell from the front.
        const double margin = size.width() * 0.08;
        for (double y = size.height() * 0.08; y < size.height() * 0.92; y += 18) {
            // Line lengths run from 60% to just under 100% of the text width: y = 64 gives 448 mod
            // 10 = 8, so 0.92, and the next line at 82 gives 0.76.
            const double length = (size.width() - 2 * margin) * (0.6 + 0.4 * std::fmod(y * 7.0, 10.0) / 10.0);
            canvas.fillRect(QRectF(margin, y, length, 7), ink);
        }
        canvas.setPen(QPen(ink, 3));
        canvas.setBrush(Qt::NoBrush);
        canvas.drawEllipse(QPointF(size.width() * 0.3, size.height() * 0.25), size.width() * 0.12,
                           size.width() * 0.12);
    };
    auto scene = std::make_shared<ReaderPageScene>(picture, size, pixelRatio);
    if (rasterized) {
        scene->rasterize();
    }
    return scene;
}

PageTransitionState simulatedFrame(QSizeF size, double share, bool doublePage, double pixelRatio)
{
    PageTransitionState state;
    state.mode = QStringLiteral("simulated");
    state.forward = true;
    state.doublePage = doublePage;
    state.size = size;
    state.backgroundColor = QColor(0xFFF4ECD8);
    state.currentScene = drawnPage(size, QColor(0xFFF4ECD8), QColor(0xFF303A52), pixelRatio);
    state.targetScene = drawnPage(size, QColor(0xFFE6F0E6), QColor(0xFF7A2E2E), pixelRatio);
    const QPointF origin(size.width() - 6, size.height() * 0.85);
    const QPointF anchor = SimulatedPageTurnMotion::edgeAnchor(size, origin, doublePage, -1);
    const QPointF target = SimulatedPageTurnMotion::target(size, anchor, doublePage);
    // Across towards the target and a little upwards, as a hand lifts a corner.
    const QPointF position(anchor.x() + (target.x() - anchor.x()) * share,
                           anchor.y() - size.height() * 0.25 * std::sin(share * M_PI));
    PageTurnMath math;
    const auto split = SimulatedPageTurnMotion::splitLine(size, anchor, position, doublePage, false, math);
    // Without a split the state keeps its default foldLine.
    if (split) {
        state.foldLine = std::make_shared<const StraightLine>(split->second);
    }
    state.progress = SimulatedPageTurnMotion::foldProgress(size, anchor, position, doublePage);
    return state;
}

QImage renderFrame(const PageTransitionState& state, QSizeF size, double pixelRatio)
{
    // The image is sized in device pixels while painting stays in logical ones: 400 by 600 at
    // ratio 2 makes 800 by 1200.
    QImage image((size * pixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(pixelRatio);
    image.fill(Qt::black);
    QPainter canvas(&image);
    NativePageTransitionPainter::paintFrame(canvas, size, state);
    canvas.end();
    return image;
}

} // namespace curl_test
