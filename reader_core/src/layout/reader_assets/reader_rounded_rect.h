#pragma once

#include "reader_core/src/layout/reader_assets/reader_graphic.h"

#include <QMarginsF>
#include <QPainterPath>
#include <QRectF>

// A rectangle with elliptic corners whose radii were scaled down together where two of
// them would overlap along a side, as CSS and the toolkit's rounded rectangles do.
struct ReaderRoundedRect {
    QRectF rect;
    ReaderCornerRadii radii;

    static ReaderRoundedRect of(const QRectF& rect, const ReaderCornerRadii& radii);
    bool rounded() const;
    // Moved in by the insets on each edge; each radius shrinks by the insets it touches.
    ReaderRoundedRect deflated(const QMarginsF& insets) const;
    // One closed contour, clockwise from the end of the top-left corner.
    QPainterPath path() const;
};
