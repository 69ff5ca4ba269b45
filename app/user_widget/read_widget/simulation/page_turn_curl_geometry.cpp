/*
 * Adapts the curl interface to the functions of SimulatedPageTurnMotion. Arguments pass through
 * unchanged and results come straight back, except in splitLine, which also lends math_ and
 * repacks the answer as a Split.
 */
#include "app/user_widget/read_widget/simulation/page_turn_curl_geometry.h"

#include "reader_core/src/layout/simulated_page_turn/simulated_page_turn_motion.h"

QPointF PageTurnCurlGeometry::edgeAnchor(QSizeF size, QPointF point, bool doublePage, double dx) const
{
    return SimulatedPageTurnMotion::edgeAnchor(size, point, doublePage, dx);
}

QPointF PageTurnCurlGeometry::target(QSizeF size, QPointF anchor, bool doublePage) const
{
    return SimulatedPageTurnMotion::target(size, anchor, doublePage);
}

QPointF PageTurnCurlGeometry::virtualPosition(QPointF origin, QPointF pointer, QPointF anchor, double t) const
{
    return SimulatedPageTurnMotion::virtualPosition(origin, pointer, anchor, t);
}

QPointF PageTurnCurlGeometry::settlePosition(QPointF from, QPointF target, bool returning, double t) const
{
    return SimulatedPageTurnMotion::settlePosition(from, target, returning, t);
}

bool PageTurnCurlGeometry::shouldLock(QPointF delta) const
{
    return SimulatedPageTurnMotion::shouldLock(delta);
}

double PageTurnCurlGeometry::foldProgress(QSizeF size, QPointF anchor, QPointF point, bool doublePage) const
{
    return SimulatedPageTurnMotion::foldProgress(size, anchor, point, doublePage);
}

std::optional<SimulatedPageCurlGeometry::Split> PageTurnCurlGeometry::splitLine(QSizeF size, QPointF anchor,
                                                                                QPointF point, bool doublePage,
                                                                                bool rightToLeft)
{
    const PageTurnMath::SplitResult result =
        SimulatedPageTurnMotion::splitLine(size, anchor, point, doublePage, rightToLeft, math_);
    // A missing result and a line without a turning direction come out alike as nullopt, so a
    // Split returned here has both a direction and a line.
    if (!result || result->first == PageTurningDirection::none) {
        return std::nullopt;
    }
    // The line is copied to the heap under shared ownership, so copies of the Split, such as the
    // one in a Frame, share one line that outlives this call's result.
    return Split{result->first, std::make_shared<const StraightLine>(result->second)};
}
