#pragma once

#include "reader_core/src/layout/simulated_page_turn/simulated_page_clipper_revealed.h"

// The lifted part of the page mirrored across the fold: where its back shows.
class SimulatedPageClipperBack {
public:
    StraightLinePtr line;
    PageTurningDirection direction = PageTurningDirection::next;
    bool doublePage = false;
    bool rightToLeft = false;

    QPainterPath getClip(QSizeF size) const;
    bool shouldReclip(const SimulatedPageClipperBack& old) const;
};
