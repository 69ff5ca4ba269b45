/*
 * Composes a frame of the page turn from up to three page images, bottom to top: the current page,
 * the revealed page inside its clip, and the leaf's back. The static helpers serve the same turn
 * around that: rasterFormat picks the image format, veiled prepares the back of a page without a
 * neighbour, and paintFrame runs a painter through the frame canvas it is given. An opaque format
 * chosen for the current page lets paintFrame skip the background fill.
 */
#include "app/user_widget/read_widget/simulation/page_turn_curl_painter.h"

#include "reader_core/src/layout/simulated_page_turn/simulated_curl_region_painter.h"
#include "reader_core/src/layout/simulated_page_turn/simulated_fold_shadow_painter.h"
#include "reader_core/src/layout/simulated_page_turn/simulated_frame_canvas.h"
#include "reader_core/src/layout/simulated_page_turn/simulated_page_clipper_back.h"
#include "reader_core/src/layout/simulated_page_turn/simulated_page_shadow.h"
#include "reader_core/src/layout/simulated_page_turn/simulated_page_turn_motion.h"
#include "reader_core/src/layout/simulated_page_turn/simulated_spine_shadow_painter.h"

#include <QPainter>
#include <QPainterPath>

namespace {

// White at 25 % over the back of a page that turns onto itself (no neighbour).
const QColor kBackVeil(255, 255, 255, 0x40);

} // namespace

void PageTurnCurlPainter::paint(QPainter& painter, const Frame& frame)
{
    const StraightLinePtr& line = frame.split.line;
    const PageTurningDirection direction = frame.split.direction;
    // Without a fold line or a direction nothing is drawn, not even the current page, so the
    // target keeps what it held.
    if (!line || direction == PageTurningDirection::none) {
        return;
    }
    const QSizeF size = frame.size;
    const SimulatedPageShadow shadow = SimulatedPageShadow::resolve(frame.doublePage, frame.foldProgress);
    const SimulatedFoldShadowPainter foldShadow{line,          direction,          frame.doublePage, frame.rightToLeft,
                                                shadow.revealedOpacity, shadow.backOpacity, shadow.width};
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The current page whole (a plain copy of its raster), the revealed page over it inside
    // its clip with the shadow on it, then the back over both, its veil already laid.
    SimulatedCurlRegionPainter::drawImage(painter, frame.current, size);
    SimulatedCurlRegionPainter::paintInside(
        painter, SimulatedPageClipperRevealed{line, direction, frame.doublePage, frame.rightToLeft}.getClip(size),
        [&] { SimulatedCurlRegionPainter::drawImage(painter, frame.revealed, size); }, false);
    // Must follow the revealed page and come before the back, which then covers the part of this
    // shadow it overlaps.
    foldShadow.paintRevealedSide(painter, size);
    if (frame.doublePage) {
        SimulatedSpineShadowPainter{spineStrength}.paint(painter, size);
    }
    const QPainterPath back = SimulatedPageClipperBack{line, direction, frame.doublePage, frame.rightToLeft}.getClip(size);
    // An empty clip means no part of the back shows, so its image and its shadow are both skipped.
    if (!back.isEmpty()) {
        const QTransform placement = SimulatedPageTurnMotion::toTransform(
            SimulatedPageTurnMotion::backTransform(*line, size, frame.backMirrored));
        SimulatedCurlRegionPainter::paintInside(
            painter, back, [&] { SimulatedCurlRegionPainter::drawImage(painter, frame.back, size, placement); });
        foldShadow.paintBackSide(painter, size);
    }
    painter.restore();
}

QImage::Format PageTurnCurlPainter::rasterFormat(QColor background)
{
    // Same pixels either way; the raster engine copies an opaque format instead of blending it.
    return background.alpha() == 255 ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
}

QImage PageTurnCurlPainter::veiled(const QImage& page)
{
    QImage back = page.copy();
    QPainter veil(&back);
    // With the veil's alpha of 64 out of 255, a black pixel turns to grey 64 and a white one stays
    // white.
    veil.fillRect(back.rect(), kBackVeil);
    return back;
}

void PageTurnCurlPainter::paintFrame(QPainter& canvas, SimulatedPageCurlPainter& painter, const Frame& frame,
                                     QColor background, double pixelRatio, SimulatedFrameCanvas& aside)
{
    // A page in Format_RGB32 has no alpha channel and hides the background, so the fill is
    // skipped; a null page or one with an alpha channel needs it. The flag passed to aside is true
    // when either the page or the background makes the frame opaque.
    const bool covered = !frame.current.isNull() && !frame.current.hasAlphaChannel();
    aside.paint(canvas, frame.size, pixelRatio, covered || background.alpha() == 255, [&](QPainter& buffer) {
        if (!covered) {
            buffer.fillRect(QRectF(QPointF(), frame.size), background);
        }
        painter.paint(buffer, frame);
    });
}
