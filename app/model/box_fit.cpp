/*
 * Works out how content of one size is shown in a box of another. applyBoxFit yields the part of
 * the content to show and the size to show it at, and inscribe turns such a size into a positioned
 * rectangle. Both compute from their arguments alone and keep no state.
 */
#include "app/model/box_fit.h"

#include <algorithm>

FittedSizes applyBoxFit(BoxFit fit, QSizeF input, QSizeF output)
{
    // The ratios below divide by these sides, so an empty or negative size yields two empty sizes
    // instead.
    if (input.height() <= 0 || input.width() <= 0 || output.height() <= 0 || output.width() <= 0) {
        return {QSizeF(0, 0), QSizeF(0, 0)};
    }
    const bool outputWider = output.width() / output.height() > input.width() / input.height();
    QSizeF source = input;
    QSizeF destination = output;
    switch (fit) {
    case BoxFit::fill:
        break;
    case BoxFit::contain:
        destination = outputWider ? QSizeF(input.width() * output.height() / input.height(), output.height())
                                  : QSizeF(output.width(), input.height() * output.width() / input.width());
        break;
    case BoxFit::cover:
        // Crops the content to the box's shape: 100 x 200 into 100 x 100 shows a 100 x 100 part at
        // full box size.
        source = outputWider ? QSizeF(input.width(), input.width() * output.height() / output.width())
                             : QSizeF(input.height() * output.width() / output.height(), input.height());
        break;
    case BoxFit::fitWidth:
        if (outputWider) {
            source = QSizeF(input.width(), input.width() * output.height() / output.width());
        } else {
            destination = QSizeF(output.width(), input.height() * output.width() / input.width());
        }
        break;
    case BoxFit::fitHeight:
        if (outputWider) {
            destination = QSizeF(input.width() * output.height() / input.height(), output.height());
        } else {
            source = QSizeF(input.height() * output.width() / output.height(), input.height());
        }
        break;
    case BoxFit::none:
        source = QSizeF(std::min(input.width(), output.width()), std::min(input.height(), output.height()));
        destination = source;
        break;
    case BoxFit::scaleDown: {
        // Both cuts use the content's own ratio, and the width test sees the height cut's result:
        // 400 x 200 into 100 x 100 becomes 200 x 100, then 100 x 50.
        const double aspect = input.width() / input.height();
        destination = input;
        if (destination.height() > output.height()) {
            destination = QSizeF(output.height() * aspect, output.height());
        }
        if (destination.width() > output.width()) {
            destination = QSizeF(output.width(), output.width() / aspect);
        }
        break;
    }
    }
    return {source, destination};
}

QRectF BoxAlignment::inscribe(QSizeF size, QRectF box) const
{
    // Maps -1, 0 and 1 to none, half and all of the spare width; a size wider than the box makes
    // the spare negative and sticks out.
    const double left = box.left() + (box.width() - size.width()) * (x + 1.0) / 2.0;
    const double top = box.top() + (box.height() - size.height()) * (y + 1.0) / 2.0;
    return QRectF(QPointF(left, top), size);
}
