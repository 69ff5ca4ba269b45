/*
 * Scrolls a column of lines of differing heights that subclasses supply and paint. placeLines
 * turns the heights into a list of tops, on which the scroll range, hit testing and the jump to
 * the current line all depend. It must therefore run after every change to the lines, which
 * subclasses do from rebuild. The first usable size, and each new width after it, rebuilds the
 * list and scrolls to the current line once; later height changes leave the user's position alone.
 */
#include "app/ui/reader/image_toc_scroll_list.h"

#include "app/ui/reader_menu_icons.h"

#include "app/generated/l10n.h"
#include "app/ui/library/empty_list_state.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <climits>
#include <cmath>

ImageTocScrollList::ImageTocScrollList(double thumbnailWidth, QWidget* parent)
    : QAbstractScrollArea(parent)
    , thumbnailWidth_(thumbnailWidth)
{
    setFrameShape(QFrame::NoFrame);
    // A bar that came and went with the content's height would change the viewport width and so
    // set off another rebuild.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void ImageTocScrollList::placeLines()
{
    tops_.clear();
    double y = kTopSpace;
    for (int i = 0; i < itemCount(); ++i) {
        // Tops are appended in rising order, which the binary searches below rely on.
        tops_.append(y);
        y += itemHeight(i);
    }
    contentHeight_ = y + kBottomSpace;
    updateScrollRange();
    viewport()->update();
}

void ImageTocScrollList::updateScrollRange()
{
    QScrollBar* bar = verticalScrollBar();
    // A content height of 1000.4 in a view of 600 gives 1001 - 600 = 401; shorter content gives 0.
    // The upper bound keeps the conversion to int in range.
    bar->setRange(0, static_cast<int>(std::clamp(std::ceil(contentHeight_) - viewport()->height(), 0.0, double(INT_MAX / 2))));
    bar->setPageStep(viewport()->height());
    bar->setSingleStep(40);
}

void ImageTocScrollList::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    if (viewport()->width() != lastWidth_) {
        // Another width is another list: from its top, then to the current page again.
        lastWidth_ = viewport()->width();
        scrolled_ = false;
        // Comes before the rebuild, so that a subclass can drop what belonged to the old width.
        widthChanged();
        rebuild();
        verticalScrollBar()->setValue(0);
    } else {
        updateScrollRange();
    }
    // The target offset depends on the viewport height, so the jump waits until there is one.
    if (!scrolled_ && viewport()->height() > 0) {
        scrollToCurrent();
    }
}

void ImageTocScrollList::scrollToCurrent()
{
    // Set even if no target is found, so a list without a current line is not searched again on
    // each height change.
    scrolled_ = true;
    const int row = scrollTarget();
    if (row < 0 || row >= tops_.size()) {
        return;
    }
    const double offset = tops_[row] - 0.3 * (viewport()->height() - itemHeight(row));
    verticalScrollBar()->setValue(static_cast<int>(std::lround(std::clamp(offset, 0.0, double(verticalScrollBar()->maximum())))));
}

void ImageTocScrollList::scrollContentsBy(int, int) { viewport()->update(); }

int ImageTocScrollList::itemAt(QPointF viewportPoint, QPointF* content) const
{
    const QPointF point = viewportPoint + QPointF(0, verticalScrollBar()->value());
    if (content) {
        *content = point;
    }
    const auto it = std::upper_bound(tops_.cbegin(), tops_.cend(), point.y());
    const int item = static_cast<int>(it - tops_.cbegin()) - 1;
    if (item < 0 || item >= tops_.size() || point.y() >= tops_[item] + itemHeight(item)) {
        return -1;
    }
    return item;
}

// Gives 0 for an empty list as well, so callers must still compare it with the item count.
int ImageTocScrollList::firstVisibleItem() const
{
    const auto first = std::upper_bound(tops_.cbegin(), tops_.cend(), double(verticalScrollBar()->value()));
    return std::max(0, static_cast<int>(first - tops_.cbegin()) - 1);
}

void ImageTocScrollList::toggleExpanded(const QString& key)
{
    // remove reports whether the key was there, so a single call both closes an open entry and
    // detects a closed one.
    if (!expanded_.remove(key)) {
        expanded_.insert(key);
    }
    rebuild();
}

bool ImageTocScrollList::paintEmpty(QPainter& painter)
{
    if (itemCount() > 0) {
        return false;
    }
    EmptyListState::paint(painter, viewport()->rect(), readerMenuIcon(ReaderMenuIcon::contents, EmptyListState::iconSize), S::texts().noToc(), this);
    return true;
}

void ImageTocScrollList::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    QPointF point;
    const int item = itemAt(event->position(), &point);
    // The point passed on is in content coordinates, with the scroll position already added.
    if (item >= 0) {
        lineTapped(item, point);
    }
}
