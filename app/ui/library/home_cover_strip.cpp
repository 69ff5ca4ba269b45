/*
 * Shows books as one fixed-size row of equal cells, where cellRect is the single source of
 * geometry: painting, hit testing and taps all go through it, while the look of a cell and the
 * opening of a book are left to callbacks.
 */
#include "app/ui/library/home_cover_strip.h"

#include "app/ui/library/library_cover_grid.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

HomeCoverStrip::HomeCoverStrip(QList<Book> books, double itemWidth, double itemHeight, QMargins padding,
                               PaintCell paint, QWidget* parent)
    : QWidget(parent), books_(std::move(books)), itemWidth_(itemWidth), itemHeight_(itemHeight), padding_(padding),
      paint_(std::move(paint))
{
    setObjectName(QStringLiteral("homeCoverStrip"));
    setCursor(Qt::PointingHandCursor);
    const double count = double(books_.size());
    // Gaps lie only between cells, so three books 100 wide take 300 plus two spacings plus the
    // padding. The max keeps an empty list from subtracting a spacing, and rounding up keeps a
    // fractional last cell whole.
    const double width = padding_.left() + padding_.right() + count * itemWidth_ +
                         std::max(0.0, count - 1) * LibraryCoverGrid::spacing;
    setFixedSize(int(std::ceil(width)), int(std::ceil(itemHeight_ + padding_.top() + padding_.bottom())));
}

QRectF HomeCoverStrip::cellRect(int index) const
{
    return {padding_.left() + index * (itemWidth_ + LibraryCoverGrid::spacing), double(padding_.top()), itemWidth_,
            itemHeight_};
}

// Points in the padding or in a gap between cells belong to no book and give -1.
int HomeCoverStrip::indexAt(QPointF point) const
{
    for (int i = 0; i < books_.size(); ++i) {
        if (cellRect(i).contains(point)) {
            return i;
        }
    }
    return -1;
}

void HomeCoverStrip::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF dirty = event->rect();
    for (int i = 0; i < books_.size(); ++i) {
        const QRectF rect = cellRect(i);
        // Cells outside the exposed area are skipped, so scrolling a long row does not repaint
        // every cover.
        if (rect.intersects(dirty) && paint_) {
            paint_(painter, rect, books_[i]);
        }
    }
}

void HomeCoverStrip::mouseReleaseEvent(QMouseEvent* event)
{
    const int index = indexAt(event->position());
    // The index is tested before it is used, as a release in a gap gives -1; without an open
    // callback the tap does nothing.
    if (event->button() == Qt::LeftButton && index >= 0 && openBook_) {
        openBook_(books_[index]);
    }
    QWidget::mouseReleaseEvent(event);
}
