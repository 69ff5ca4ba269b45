/*
 * Chooses the side, edge and height of a menu from plain rectangles, then anchors a box of any
 * size to the control. compute runs first; boxFor uses the flags it set, so the box keeps its
 * anchored edges at every animated size.
 */
#include "app/user_widget/settings/select_menu_placement.h"

#include <algorithm>

SelectMenuPlacement SelectMenuPlacement::compute(const QRectF& control, const QSizeF& window, int itemCount,
                                                 bool overlap, bool forceDown)
{
    SelectMenuPlacement placement;
    placement.alignRight = control.left() + menuWidth > window.width();
    const double below = overlap ? window.height() - control.top() : window.height() - control.bottom();
    const double above = overlap ? control.bottom() : control.top();
    const double needed = std::max(0, itemCount) * rowHeight;
    const auto clamp = [](double value) { return std::clamp(value, 0.0, maxHeight); };
    if (forceDown) {
        placement.height = needed <= below ? needed : clamp(below);
    } else if (needed <= below) {
        // With 160 free below and 600 above, five items (280) open upward at 280; ten (560) also
        // do, but the final clamp caps them at 300.
        placement.height = needed;
    } else if (needed <= above) {
        placement.upward = true;
        placement.height = needed;
    } else {
        placement.upward = above > below;
        placement.height = clamp(placement.upward ? above : below);
    }
    placement.height = clamp(placement.height);
    return placement;
}

QRectF SelectMenuPlacement::boxFor(const QRectF& control, double width, double boxHeight, bool overlap) const
{
    const double x = alignRight ? control.right() - width : control.left();
    double y = 0;
    if (overlap) {
        y = upward ? control.bottom() - boxHeight : control.top();
    } else {
        y = upward ? control.top() - boxHeight : control.bottom();
    }
    return {x, y, width, boxHeight};
}
