/*
 * Splits the full page rectangle, on a spread both halves, by the fold and keeps the opposite side
 * to the revealed clipper's; without a line the path is empty.
 */
#include "reader_core/src/layout/simulated_page_turn/simulated_page_clipper_current.h"

#include "reader_core/src/layout/simulated_page_turn/simulated_page_turn_motion.h"

QPainterPath SimulatedPageClipperCurrent::getClip(QSizeF size) const
{
    if (!line) {
        return {};
    }
    const QRectF page(0, 0, size.width(), size.height());
    return SimulatedPageTurnMotion::polygonPath(PageTurnMath::splitRect(page, *line, true));
}

bool SimulatedPageClipperCurrent::shouldReclip(const SimulatedPageClipperCurrent& old) const
{
    return old.line != line || old.direction != direction;
}
