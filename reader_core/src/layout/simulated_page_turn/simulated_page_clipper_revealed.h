#pragma once

#include "reader_core/src/layout/page_turn_math/page_turning_direction.h"
#include "reader_core/src/layout/page_turn_math/straight_line.h"

#include <QPainterPath>
#include <QSizeF>

#include <memory>

using StraightLinePtr = std::shared_ptr<const StraightLine>;

// The anchor side of the fold within the turning area: where the next page shows.
class SimulatedPageClipperRevealed {
public:
    StraightLinePtr line;
    PageTurningDirection direction = PageTurningDirection::next;
    bool doublePage = false;
    bool rightToLeft = false;

    QPainterPath getClip(QSizeF size) const;
    // Lines are compared by identity: a new line object always reclips.
    bool shouldReclip(const SimulatedPageClipperRevealed& old) const;
};
