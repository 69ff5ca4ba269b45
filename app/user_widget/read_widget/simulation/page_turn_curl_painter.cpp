#include "app/user_widget/read_widget/simulation/page_turn_curl_painter.h"

#include "reader_core/src/layout/simulated_page_turn/simulated_fold_shadow_painter.h"
#include "reader_core/src/layout/simulated_page_turn/simulated_page_clipper_back.h"
#include "reader_core/src/layout/simulated_page_turn/simulated_page_clipper_current.h"
#include "reader_core/src/layout/simulated_page_turn/simulated_page_shadow.h"
#include "reader_core/src/layout/simulated_page_turn/simulated_page_turn_motion.h"
#include "reader_core/src/layout/simulated_page_turn/simulated_spine_shadow_painter.h"

#include <QPainter>

namespace {

void drawClipped(QPainter& painter, const QPainterPath& clip, const QImage& image, QSizeF size,
                 const QTransform& placement = QTransform())
{
    if (clip.isEmpty() || image.isNull()) {
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setClipPath(clip, Qt::IntersectClip);
    painter.setTransform(placement * painter.transform());
    painter.drawImage(QRectF(QPointF(), size), image);
    painter.restore();
}

} // namespace

void PageTurnCurlPainter::paint(QPainter& painter, const Frame& frame)
{
    const StraightLinePtr& line = frame.split.line;
    const PageTurningDirection direction = frame.split.direction;
    if (!line || direction == PageTurningDirection::none) {
        return;
    }
    const QSizeF size = frame.size;
    drawClipped(painter,
                SimulatedPageClipperRevealed{line, direction, frame.doublePage, frame.rightToLeft}.getClip(size),
                frame.revealed, size);
    drawClipped(painter, SimulatedPageClipperCurrent{line, direction}.getClip(size), frame.current, size);
    if (frame.doublePage) {
        SimulatedSpineShadowPainter{spineStrength}.paint(painter, size);
    }
    const QTransform placement = SimulatedPageTurnMotion::toTransform(
        SimulatedPageTurnMotion::backTransform(*line, size, frame.backMirrored));
    drawClipped(painter, SimulatedPageClipperBack{line, direction, frame.doublePage, frame.rightToLeft}.getClip(size),
                frame.back, size, placement);
    const SimulatedPageShadow shadow = SimulatedPageShadow::resolve(frame.doublePage, frame.foldProgress);
    SimulatedFoldShadowPainter{line,          direction,          frame.doublePage, frame.rightToLeft,
                               shadow.revealedOpacity, shadow.backOpacity, shadow.width}
        .paint(painter, size);
}
