/*
 * Builds what one line of an inline text paints and draws the borders of its inline boxes. The
 * factory copies the boxes and objects of a unit range out of the layout text, queuing each
 * script's content in a list. The border pass then asks a laid-out painter where those units ended
 * up and frames the united rectangles. Spacer objects hold plain pointers into the finished box
 * vector, so boxes are filled before objects and must not be added, removed or reordered
 * afterwards.
 */
#include "reader_core/src/layout/page_layout/inline_paint_content.h"

#include "reader_core/src/layout/page_layout/inline_text.h"
#include "reader_core/src/layout/reader_text_painter/reader_text_painter.h"

#include <algorithm>

namespace detail {

namespace {

ReaderBorderSide paintSide(const InlineBorderSide& side)
{
    return {side.color, side.width, side.present()};
}

InlinePaintBox paintBox(const InlineText& text, const InlineBox& box)
{
    // The range keeps the indexes of the whole text and is not shifted to the line; borderBoxes
    // subtracts painterStart when it talks to the painter.
    InlinePaintBox out;
    if (const auto range = text.boxRange(box)) {
        out.range = TextRange{range->first, range->second};
    }
    out.border = {paintSide(box.top()), paintSide(box.right()), paintSide(box.bottom()), paintSide(box.left())};
    out.padding = box.padding;
    out.borderStyles = box.borderStyles;
    out.direction = box.direction == ReaderTextDirection::rtl ? TextDirection::rtl : TextDirection::ltr;
    return out;
}

} // namespace

InlinePaintContent::~InlinePaintContent()
{
    // Moving a script pointer out leaves null in its object, so destroying the object vector
    // afterwards cannot recurse into that script.
    std::vector<std::shared_ptr<const InlinePaintContent>> pending;
    const auto release = [&pending](std::vector<InlinePaintObject>& objects) {
        for (InlinePaintObject& object : objects) {
            if (object.scriptText) {
                pending.push_back(std::move(object.scriptText));
            }
        }
    };
    release(objects);
    while (!pending.empty()) {
        std::shared_ptr<const InlinePaintContent> inner = std::move(pending.back());
        pending.pop_back();
        if (inner.use_count() == 1) {
            // Sole owner: its scripts move out before it goes, so it goes shallow. Every
            // content is made non-const, so giving its objects up is sound.
            release(const_cast<InlinePaintContent&>(*inner).objects);
        }
    }
}

InlinePaintContent InlinePaintContent::of(const InlineText& text, int start, int end)
{
    struct Pending {
        const InlineText* text;
        InlinePaintContent* target;
        int start;
        int end;
    };
    InlinePaintContent root;
    // Scripts nest as deep as the book does: walk them with a list, not the call stack.
    std::vector<Pending> pending{{&text, &root, start, end}};
    while (!pending.empty()) {
        // Taken by value: pushing a nested script below may reallocate the list, which would leave
        // a reference to its last entry dangling.
        const Pending item = pending.back();
        pending.pop_back();
        const InlineText& source = *item.text;
        InlinePaintContent& target = *item.target;
        // The length of the full text, not of the range, because borderBoxes uses it as the
        // default end in the text's own indexes.
        target.length = source.length();
        const auto& all = source.objects();
        // Objects are sorted by index, so both ends of the range are found without reading those
        // before it: with indexes 2, 5 and 9 and the range [3, 9), only 5 is taken.
        const auto first = std::lower_bound(all.begin(), all.end(), item.start,
                                            [](const InlineObject& object, int index) { return object.index < index; });
        auto last = first;
        while (last != all.end() && last->index < item.end) {
            ++last;
        }
        std::vector<const InlineBox*> edged;
        for (auto it = first; it != last; ++it) {
            if (it->edgeBox) {
                edged.push_back(it->edgeBox.get());
            }
        }
        // Sorted by address only so that the binary search below works; the order has no other
        // meaning.
        std::sort(edged.begin(), edged.end());
        // Boxes first: the objects point into the finished vector.
        std::vector<const InlineBox*> keys;
        for (const auto& box : source.boxes()) {
            const auto range = source.boxRange(*box);
            // Both ranges are half open, so a box over [4, 6) does not touch a line over [6, 9).
            // It is still kept if one of its edge spacers sits on that line.
            const bool overlaps = range && range->first < item.end && range->second > item.start;
            if (overlaps || std::binary_search(edged.begin(), edged.end(), box.get())) {
                // The keys and the painted boxes grow in step: a box's position among the keys is
                // its position in target.boxes.
                keys.push_back(box.get());
                target.boxes.push_back(paintBox(source, *box));
            }
        }
        target.objects.reserve(size_t(last - first));
        for (auto it = first; it != last; ++it) {
            const InlineObject& object = *it;
            InlinePaintObject out;
            out.index = object.index;
            if (object.edgeBox) {
                const auto key = std::find(keys.begin(), keys.end(), object.edgeBox.get());
                out.edgeBox = key == keys.end() ? nullptr : &target.boxes[size_t(key - keys.begin())];
                out.startEdge = object.startEdge;
                if (!out.edgeBox) {
                    continue;  // a spacer paints nothing of its own
                }
            }
            out.spaceGlyph = object.spaceGlyph;
            out.glyphPainter = object.glyphPainter;
            out.verticalLr = object.verticalLr;
            out.quarterTurns = object.quarterTurns;
            out.inkBounds = object.inkBounds;
            out.graphic = object.graphic;
            out.cornerRadius = object.cornerRadius;
            out.painter = object.painter;
            out.rubyBase = object.rubyBase;
            out.rubyText = object.rubyText;
            if (object.block) {
                out.block = *object.block;
            }
            // The raw target pointer stays valid while queued, because the content is on the heap
            // and owned by the object stored below, even when that object moves. A script is taken
            // whole, from 0 to its length, whatever part of the outer text the line covers.
            if (object.scriptText && object.painter && !object.edgeBox) {
                auto inner = std::make_shared<InlinePaintContent>();
                pending.push_back({object.scriptText.get(), inner.get(), 0, object.scriptText->length()});
                out.scriptText = std::move(inner);
            }
            target.objects.push_back(std::move(out));
        }
    }
    return root;
}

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
        // A spacer lies just outside the units its box covers, so the selection is widened to
        // include it: a box over [3, 5) with spacers at 2 and 5 gives s = 2 and e = 6. The flags
        // record which edges fall on this line.
        for (const InlinePaintObject& object : objects) {
            if (object.edgeBox == &box && object.index >= start && object.index < end) {
                e = std::max(e, object.index + 1);
                s = std::min(s, object.index);
                (object.startEdge ? startEdge : endEdge) = true;
            }
        }
        // The painter counts from its own start: with painterStart 40, index 42 is position 2.
        const std::vector<TextBox> selection = painter.getBoxesForSelection({s - painterStart, e - painterStart});
        if (selection.empty()) {
            continue;
        }
        QRectF u = selection.front().rect;
        for (const TextBox& part : selection) {
            u = u.united(part.rect);
        }
        // Left and right are not widened, since the spacers already take up the side padding and
        // border. Top and bottom take no room in the line, so they are added here: a top of 10
        // with padding 2 and border 1 moves to 7.
        const QRectF rect(QPointF(u.left() + offset.x(), u.top() + offset.y() - box.padding.top() - box.border.top.width),
                          QPointF(u.right() + offset.x(), u.bottom() + offset.y() + box.padding.bottom() + box.border.bottom.width));
        const bool ltr = box.direction == TextDirection::ltr;
        ReaderBoxFragment::Box values;
        values.bounds = rect;
        values.border.top = box.border.top;
        values.border.bottom = box.border.bottom;
        // In right-to-left boxes the start edge is the right side. A side whose spacer is not on
        // this line gets an empty border, which leaves a split box open there.
        values.border.left = (ltr ? startEdge : endEdge) ? box.border.left : ReaderBorderSide{};
        values.border.right = (ltr ? endEdge : startEdge) ? box.border.right : ReaderBorderSide{};
        values.borderStyles = box.borderStyles;
        values.backgroundAlignment = QPointF(-1, -1);
        out.push_back(std::move(values));
    }
    return out;
}

} // namespace detail
