#pragma once

#include <QRectF>
#include <QSizeF>

// Where a select menu opens, worked out once when it opens: the side it grows to, the
// edge it lines up with and its height. Pure, so every window and anchor can be tried.
struct SelectMenuPlacement {
    static constexpr double rowHeight = 56;
    static constexpr double menuWidth = 200;
    static constexpr double maxHeight = 300;

    bool upward = false;
    bool alignRight = false; // the menu's right edge on the control's right edge
    double height = 0;

    // `control` in window coordinates. With `overlap` the menu covers the control.
    static SelectMenuPlacement compute(const QRectF& control, const QSizeF& window, int itemCount, bool overlap,
                                       bool forceDown);
    // The menu box at its final size: anchored to the control as the direction and the
    // side say, `width` wide and `height` high.
    QRectF boxFor(const QRectF& control, double width, double boxHeight, bool overlap) const;

    bool operator==(const SelectMenuPlacement&) const = default;
};
