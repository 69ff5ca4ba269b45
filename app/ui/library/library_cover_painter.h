#pragma once

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>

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
    // A short label (a file type, a book count) on a dark chip at the top right of `inner`,
    // in the painter's current font.
    static void paintCornerTag(QPainter& painter, const QRectF& inner, const QString& tag);
    static void paintRing(QPainter& painter, const QRectF& cell, QColor colour);
};
