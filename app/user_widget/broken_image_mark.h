#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

// The mark of a picture that could not be read: a torn frame centred in `box`, `size`
// across. The comic strip and the thumbnail contents draw it alike.
void paintBrokenImageMark(QPainter& painter, const QRectF& box, double size, const QColor& color);
