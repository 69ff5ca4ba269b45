#pragma once

#include "reader_core/src/layout/page_turn_math/page_turning_direction.h"
#include "reader_core/src/layout/page_turn_math/straight_line.h"

#include <QPointF>
#include <QSizeF>

#include <memory>
#include <optional>

// What the curl view needs of the page-curl maths: where a curl is anchored, how its point
// moves while a drag is taken up and while it settles, when a drag locks, how far the fold
// has gone, and the fold line with the direction it turns. PageTurnCurlGeometry is the
// text reader's curl maths; tests drive the view with simpler fakes.
class SimulatedPageCurlGeometry {
public:
    using Direction = PageTurningDirection;
    struct Split {
        Direction direction = Direction::none;
        // The fold line, handed unchanged to the clippers and painters.
        std::shared_ptr<const StraightLine> line;
    };

    virtual ~SimulatedPageCurlGeometry() = default;
    virtual QPointF edgeAnchor(QSizeF size, QPointF point, bool doublePage, double dx) const = 0;
    virtual QPointF target(QSizeF size, QPointF anchor, bool doublePage) const = 0;
    virtual QPointF virtualPosition(QPointF origin, QPointF pointer, QPointF anchor, double t) const = 0;
    virtual QPointF settlePosition(QPointF from, QPointF target, bool returning, double t) const = 0;
    virtual bool shouldLock(QPointF delta) const = 0;
    // 0..1, for the fold shadow.
    virtual double foldProgress(QSizeF size, QPointF anchor, QPointF point, bool doublePage) const = 0;
    // None when no fold line exists for the point.
    virtual std::optional<Split> splitLine(QSizeF size, QPointF anchor, QPointF point, bool doublePage,
                                           bool rightToLeft) = 0;
};
