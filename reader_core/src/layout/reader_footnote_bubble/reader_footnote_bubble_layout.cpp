/*
 * Works out the footnote card's geometry in layer coordinates. The note's extent, which
 * contentBounds can supply, sets the scale and natural height; the anchor then decides the side,
 * and the card is clamped into the usable area. The tail is placed last, since it depends on the
 * card's final position.
 */
#include "reader_core/src/layout/reader_footnote_bubble/reader_footnote_bubble_layout.h"

#include <algorithm>

namespace {

// A clamp that tolerates an empty range (a layer smaller than its insets): the lower
// bound wins.
double clampTo(double value, double low, double high)
{
    return std::min(std::max(value, low), std::max(low, high));
}

bool isEmpty(const QRectF& r)
{
    return r.left() >= r.right() || r.top() >= r.bottom();
}

} // namespace

ReaderFootnoteBubbleLayout ReaderFootnoteBubbleLayout::place(QSizeF layer, const QMarginsF& padding, QPointF anchor,
                                                             const QRectF& content)
{
    const QRectF area = QRectF(QPointF(0, 0), layer)
                            .marginsRemoved(padding)
                            .marginsRemoved(QMarginsF(areaMargin, areaMargin, areaMargin, areaMargin));
    // Insets larger than the layer make the width negative, which would carry into the card's
    // size.
    const double areaWidth = std::max(area.width(), 0.0);
    const double ax = clampTo(anchor.x(), area.left(), area.right());
    const double ay = clampTo(anchor.y(), area.top(), area.bottom());

    ReaderFootnoteBubbleLayout result;
    // The 32 is the horizontal space reserved again in the card's width. An area 332 wide and
    // content 600 wide give 300 / 600 = 0.5; the lower bounds of 1 prevent division by zero.
    result.scale = std::min(1.0, std::max(areaWidth - 32, 1.0) / std::max(content.width(), 1.0));
    result.contentHeight = content.height() * result.scale + 24;
    const double natural = result.contentHeight + closeRowHeight;
    const double spaceBelow = area.bottom() - ay;
    const double spaceAbove = ay - area.top();
    // Below wins if it fits the card or 340, whichever is less, or has at least as much space as
    // above. With a natural height of 500, 350 below suffices, but 200 below against 300 above
    // goes above.
    result.below = spaceBelow >= std::min(natural, sideTestHeight) || spaceBelow >= spaceAbove;
    const double w = std::min(std::max(content.width() * result.scale + 32, 80.0), areaWidth);
    const double room = result.below ? spaceBelow : spaceAbove;
    // A room of 200 allows 188. The floor of 60 can exceed the room, and the clamp of top then
    // shifts the card back, possibly over the anchor.
    const double h = std::min(natural, std::min(maxHeight, std::max(room - 12, 60.0)));
    const double x = clampTo(ax - w / 2, area.left(), area.right() - w);
    const double top = clampTo(result.below ? ay + 10 : ay - h - 10, area.top(), std::max(area.top(), area.bottom() - h));
    result.card = QRectF(x, top, w, h);
    // Keeps the tail 20 from either card edge; in between it follows the anchor even when the card
    // was pushed sideways.
    result.tipX = clampTo(ax - x, 20, w - 20);
    return result;
}

QRectF ReaderFootnoteBubbleLayout::contentBounds(const std::vector<ReaderPaintFragmentPtr>& fragments)
{
    // A fragment's selection over its own source already maps through groups, transforms,
    // clips and vertical text, and gives glyph boxes rather than line boxes.
    QRectF result;
    bool any = false;
    auto add = [&](const QRectF& r) {
        // An empty rectangle paints nothing, and uniting it could stretch the extent towards its
        // position.
        if (isEmpty(r)) {
            return;
        }
        result = any ? result.united(r) : r;
        any = true;
    };
    for (const ReaderPaintFragmentPtr& fragment : fragments) {
        if (const std::optional<SourceRange> source = fragment->source()) {
            const QList<QRectF> rects = fragment->selection(*source);
            if (!rects.isEmpty()) {
                for (const QRectF& r : rects) {
                    add(r);
                }
                // Bounds are the fallback for a fragment with no source or whose selection gives
                // no rectangles.
                continue;
            }
        }
        add(fragment->bounds());
    }
    return any ? result : QRectF(0, 0, 0, 0);
}
