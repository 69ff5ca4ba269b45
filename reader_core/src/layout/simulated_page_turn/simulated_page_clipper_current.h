#pragma once

#include "reader_core/src/layout/simulated_page_turn/simulated_page_clipper_revealed.h"

// The side of the fold away from the anchor, over the whole area: the page still lying flat.
class SimulatedPageClipperCurrent {
public:
    StraightLinePtr line;
    PageTurningDirection direction = PageTurningDirection::next;

    QPainterPath getClip(QSizeF size) const;
    bool shouldReclip(const SimulatedPageClipperCurrent& old) const;
};
