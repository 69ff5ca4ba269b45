#include "reader_core/src/layout/page_layout/inline_paint_content.h"

#include <algorithm>

namespace detail {

void InlinePaintContent::paintBoxes(QPainter& canvas, const TextPainter& painter, QPointF offset, int start,
                                    std::optional<int> end, int painterStart) const
{
    for (ReaderBoxFragment::Box& box : borderBoxes(painter, offset, start, end, painterStart)) {
        ReaderBoxFragment(std::move(box)).paint(canvas);
    }
}

std::vector<ReaderBoxFragment::Box> InlinePaintContent::borderBoxes(const TextPainter& painter, QPointF offset, int start,
                                                                    std::optional<int> endAt, int painterStart) const
{
    std::vector<ReaderBoxFragment::Box> out;
    const int end = endAt.value_or(length);
    for (const InlinePaintBox& box : boxes) {
        if (!box.range || box.range->start >= end || box.range->end <= start) {
            continue;
        }
        int s = std::max(start, box.range->start);
        int e = std::min(end, box.range->end);
        bool startEdge = false;
        bool endEdge = false;
        for (const InlinePaintObject& object : objects) {
            if (object.edgeBox == &box && object.index >= start && object.index < end) {
                e = std::max(e, object.index + 1);
                s = std::min(s, object.index);
                (object.startEdge ? startEdge : endEdge) = true;
            }
        }
        const std::vector<TextBox> selection = painter.getBoxesForSelection({s - painterStart, e - painterStart});
        if (selection.empty()) {
            continue;
        }
        QRectF u = selection.front().rect;
        for (const TextBox& part : selection) {
            u = u.united(part.rect);
        }
        const QRectF rect(QPointF(u.left() + offset.x(), u.top() + offset.y() - box.padding.top() - box.border.top.width),
                          QPointF(u.right() + offset.x(), u.bottom() + offset.y() + box.padding.bottom() + box.border.bottom.width));
        const bool ltr = box.direction == TextDirection::ltr;
        ReaderBoxFragment::Box values;
        values.bounds = rect;
        values.border.top = box.border.top;
        values.border.bottom = box.border.bottom;
        values.border.left = (ltr ? startEdge : endEdge) ? box.border.left : ReaderBorderSide{};
        values.border.right = (ltr ? endEdge : startEdge) ? box.border.right : ReaderBorderSide{};
        values.borderStyles = box.borderStyles;
        values.backgroundAlignment = QPointF(-1, -1);
        out.push_back(std::move(values));
    }
    return out;
}

} // namespace detail
