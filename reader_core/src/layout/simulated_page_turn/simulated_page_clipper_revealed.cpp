/*
 * Cuts the turning area by the fold and keeps the anchor's side as a path, which is empty while
 * there is no line.
 */
#include "reader_core/src/layout/simulated_page_turn/simulated_page_clipper_revealed.h"

#include "reader_core/src/layout/simulated_page_turn/simulated_page_turn_motion.h"

QPainterPath SimulatedPageClipperRevealed::getClip(QSizeF size) const
{
    if (!line) {
        return {};
    }
    const QRectF area = SimulatedPageTurnMotion::turningArea(size, doublePage, rightToLeft, direction);
    return SimulatedPageTurnMotion::polygonPath(PageTurnMath::splitRect(area, *line, false));
}

bool SimulatedPageClipperRevealed::shouldReclip(const SimulatedPageClipperRevealed& old) const
{
    // The page mode and reading order count here because turningArea picks its rectangle from
    // them.
    return old.line != line || old.direction != direction || old.doublePage != doublePage
           || old.rightToLeft != rightToLeft;
}
