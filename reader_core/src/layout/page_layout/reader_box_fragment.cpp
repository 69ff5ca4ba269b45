#include "reader_core/src/layout/page_layout/reader_box_fragment.h"

#include <QPainter>

void ReaderBoxFragment::paint(QPainter& canvas) const
{
    const QRectF& r = box_.bounds;
    if (fragmentRectEmpty(r)) {
        return;
    }
    if (box_.backgroundColor) {
        canvas.fillRect(r, *box_.backgroundColor);
    }
    const auto side = [&](const ReaderBorderSide& border, const QRectF& area) {
        if (border.solid && border.width > 0) {
            canvas.fillRect(area, border.color);
        }
    };
    side(box_.top, QRectF(r.left(), r.top(), r.width(), box_.top.width));
    side(box_.bottom, QRectF(r.left(), r.bottom() - box_.bottom.width, r.width(), box_.bottom.width));
    side(box_.left, QRectF(r.left(), r.top(), box_.left.width, r.height()));
    side(box_.right, QRectF(r.right() - box_.right.width, r.top(), box_.right.width, r.height()));
}
