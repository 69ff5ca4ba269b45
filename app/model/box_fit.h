#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

// How content of one size is scaled into a box of another.
enum class BoxFit { contain, cover, fill, fitWidth, fitHeight, none, scaleDown };

// The part of the content that shows (source) and the size it shows at (destination).
struct FittedSizes {
    QSizeF source;
    QSizeF destination;
};

FittedSizes applyBoxFit(BoxFit fit, QSizeF input, QSizeF output);

// Alignment as fractions from -1 (left or top) to 1 (right or bottom); (0, 0) centres.
struct BoxAlignment {
    double x = 0.0;
    double y = 0.0;
    bool operator==(const BoxAlignment&) const = default;

    // A rectangle of `size` placed in `box` by this alignment.
    QRectF inscribe(QSizeF size, QRectF box) const;
    static constexpr BoxAlignment center() { return {0.0, 0.0}; }
    static constexpr BoxAlignment centerLeft() { return {-1.0, 0.0}; }
    static constexpr BoxAlignment centerRight() { return {1.0, 0.0}; }
};
