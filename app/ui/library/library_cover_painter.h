#pragma once

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>

#include <functional>

class QPainter;

// How a cover cell of the library grids is drawn, the same for local books, series and
// the entries of a mount: the picture in a rounded frame (or the name on a colour), the
// round check box of selection mode and the focus ring.
class LibraryCoverPainter {
public:
    static constexpr double checkSize = 20;
    static constexpr double checkInset = 7;

    // The picture, or the name on `fill` while there is none.
    static void paintCover(QPainter& painter, const QRectF& rect, const QImage& image, const QString& name,
                           QColor fill);
    // The check box at the top right of `inner`.
    static void paintCheckBox(QPainter& painter, const QRectF& inner, bool selected);
    static constexpr QRgb cornerTagFill = 0x73000000;
    // A short label (a file type, a book count) on a dark chip at the top right of `inner`,
    // in the painter's current font: `leading` is room left before the text (an icon), and
    // `backdrop`, when given, draws under the chip's colour inside its rounded shape. Gives
    // the chip.
    static QRectF paintCornerTag(QPainter& painter, const QRectF& inner, const QString& tag,
                                 QColor fill = QColor::fromRgba(cornerTagFill), double leading = 0,
                                 const std::function<void(QPainter&, const QRectF&)>& backdrop = {});
    static void paintRing(QPainter& painter, const QRectF& cell, QColor colour);
};
