/*
 * Finds a place for a card beside the selected text and the triangle that ties the two together.
 * make() cuts the selection to the view and gives no object unless something of it and of the
 * usable area is left, so place() can count on at least one rectangle. place() moves each
 * candidate into the area, scores it and keeps the cheapest. tail() then works from that placement
 * and needs the same card size that place() was given.
 */
#include "reader_core/src/layout/reader_selection_bubble/reader_selection_bubble_layout.h"

#include <QLineF>

#include <algorithm>
#include <limits>

namespace {

bool isEmpty(const QRectF& r)
{
    return r.left() >= r.right() || r.top() >= r.bottom();
}

// Clamps without asserting when the range is empty: the upper bound then wins, as the
// card is at least as large as the area.
double clampTo(double value, double low, double high)
{
    // The outer max decides last: with low 12 and high 5 the result is 12, so a card larger than
    // the area starts at its left or top edge.
    return std::max(low, std::min(value, high));
}

} // namespace

std::optional<ReaderSelectionBubbleLayout> ReaderSelectionBubbleLayout::make(const std::vector<QRectF>& rects,
                                                                             QSizeF view, const QMarginsF& padding)
{
    const QRectF viewRect(QPointF(0, 0), view);
    // A 400 by 800 view without padding leaves 12 to 388 across and 12 to 788 down. Padding wider
    // than the view gives a negative size, which isEmpty catches below.
    const QRectF area =
        viewRect.marginsRemoved(padding).marginsRemoved(QMarginsF(areaMargin, areaMargin, areaMargin, areaMargin));
    std::vector<QRectF> visible;
    for (const QRectF& rect : rects) {
        const QRectF cut = rect.normalized() & viewRect;
        if (!isEmpty(cut)) {
            visible.push_back(cut);
        }
    }
    if (visible.empty() || isEmpty(area)) {
        return std::nullopt;
    }
    return ReaderSelectionBubbleLayout(std::move(visible), area);
}

QSizeF ReaderSelectionBubbleLayout::maxCardSize() const
{
    return {std::min(area_.width(), maxCardWidth), area_.height()};
}

ReaderSelectionBubbleLayout::Placement ReaderSelectionBubbleLayout::place(QSizeF card) const
{
    const double w = card.width();
    const double h = card.height();
    QRectF all = rects_.front();
    for (const QRectF& rect : rects_) {
        all = all.united(rect);
    }
    const QRectF& first = rects_.front();
    const QRectF& last = rects_.back();
    // The order settles ties, as a later candidate must score strictly lower. The first four stand
    // 24 outside the bounds of the whole selection, beyond the text margin of 18, so they cover
    // text only after clamping. The last two sit by the first or last rectangle and may cover
    // others.
    const Placement candidates[] = {
        {{first.center().x() - w / 2, all.top() - h - gap}, {first.center().x(), first.top()}, TailDirection::down},
        {{last.center().x() - w / 2, all.bottom() + gap}, {last.center().x(), last.bottom()}, TailDirection::up},
        {{all.right() + gap, last.center().y() - h / 2}, {last.right(), last.center().y()}, TailDirection::left},
        {{all.left() - w - gap, first.center().y() - h / 2}, {first.left(), first.center().y()}, TailDirection::right},
        {{first.center().x() - w / 2, first.top() - h - gap}, {first.center().x(), first.top()}, TailDirection::down},
        {{last.center().x() - w / 2, last.bottom() + gap}, {last.center().x(), last.bottom()}, TailDirection::up},
    };
    Placement best;
    double bestScore = std::numeric_limits<double>::infinity();
    for (const Placement& candidate : candidates) {
        const QPointF q(clampTo(candidate.position.x(), area_.left(), area_.right() - w),
                        clampTo(candidate.position.y(), area_.top(), area_.bottom() - h));
        const QRectF cardRect(q, card);
        double overlap = 0;
        for (const QRectF& rect : rects_) {
            const QRectF cut = cardRect & rect.adjusted(-textMargin, -textMargin, textMargin, textMargin);
            if (!isEmpty(cut)) {
                overlap += cut.width() * cut.height();
            }
        }
        // Covering text outweighs distance: a card moved by 40 that covers nothing scores 40 and
        // beats an unmoved one covering 2 square units, which scores 2000.
        const double score = overlap * 1000 + QLineF(q, candidate.position).length();
        if (score < bestScore) {
            bestScore = score;
            best = {q, candidate.tailAnchor, candidate.tailDirection};
        }
    }
    return best;
}

std::vector<QPointF> ReaderSelectionBubbleLayout::tail(const Placement& placement, QSizeF card)
{
    const QPointF v = placement.tailAnchor - placement.position;
    const bool horizontalEdge =
        placement.tailDirection == TailDirection::up || placement.tailDirection == TailDirection::down;
    const double span = horizontalEdge ? card.width() : card.height();
    const double t = horizontalEdge ? v.x() : v.y();
    const double m = std::min(span / 2, tailCornerMargin);
    // Keeps the tail off the card's corners: on a card 300 wide an anchor at 5 gives 18, so the
    // base runs from 10 to 26. A card only 20 wide has m = 10 and gets its tail in the middle.
    const double c = clampTo(t, m, span - m);
    // e is the card edge the tail stands on and d the way from there to the tip: up goes from 0 to
    // -8, down from the card's height to 8 below it.
    double e = 0;
    double d = -tailLength;
    switch (placement.tailDirection) {
    case TailDirection::up:
    case TailDirection::left:
        break;
    case TailDirection::down:
        e = card.height();
        d = tailLength;
        break;
    case TailDirection::right:
        e = card.width();
        d = tailLength;
        break;
    }
    if (horizontalEdge) {
        return {{c - tailHalfBase, e}, {c, e + d}, {c + tailHalfBase, e}};
    }
    return {{e, c - tailHalfBase}, {e + d, c}, {e, c + tailHalfBase}};
}
