/*
 * Cuts the turning area by the fold, keeps the piece on the anchor's side and reflects it over
 * that same fold; without a line the path is empty.
 */
#include "reader_core/src/layout/simulated_page_turn/simulated_page_clipper_back.h"

#include "reader_core/src/layout/simulated_page_turn/simulated_page_turn_motion.h"

QPainterPath SimulatedPageClipperBack::getClip(QSizeF size) const
{
    if (!line) {
        return {};
    }
    const QRectF area = SimulatedPageTurnMotion::turningArea(size, doublePage, rightToLeft, direction);
    return SimulatedPageTurnMotion::polygonPath(
        PageTurnMath::flipPolygon(PageTurnMath::splitRect(area, *line, false), *line));
}
