/*
 * Implements the curl interface with one piece of state, math_, which only splitLine uses; the
 * other methods are const and work from their arguments.
 */
#pragma once

#include "app/user_widget/read_widget/simulation/simulated_page_curl_geometry.h"
#include "reader_core/src/layout/page_turn_math/page_turn_math.h"

// The curl of the text reader's page turn. Holds the split-line cache, so each view keeps
// its own.
class PageTurnCurlGeometry final : public SimulatedPageCurlGeometry {
public:
    QPointF edgeAnchor(QSizeF size, QPointF point, bool doublePage, double dx) const override;
    QPointF target(QSizeF size, QPointF anchor, bool doublePage) const override;
    QPointF virtualPosition(QPointF origin, QPointF pointer, QPointF anchor, double t) const override;
    QPointF settlePosition(QPointF from, QPointF target, bool returning, double t) const override;
    bool shouldLock(QPointF delta) const override;
    double foldProgress(QSizeF size, QPointF anchor, QPointF point, bool doublePage) const override;
    // Not const, unlike the others, because it hands math_ on by each call.
    std::optional<Split> splitLine(QSizeF size, QPointF anchor, QPointF point, bool doublePage,
                                   bool rightToLeft) override;

private:
    // Held by value, so two instances never share it.
    PageTurnMath math_;
};
