#pragma once

#include "reader_core/src/layout/page_layout/inline_paint_object.h"
#include "reader_core/src/layout/page_layout/reader_border.h"
#include "reader_core/src/layout/page_layout/reader_box_fragment.h"
#include "reader_core/src/layout/paragraph/text_painter.h"

#include <QHash>
#include <QMarginsF>
#include <QPointF>

#include <optional>
#include <vector>

namespace detail {

class InlineText;

// An inline element with a border or padding, as its line paints it.
struct InlinePaintBox {
    std::optional<TextRange> range;  // the code units it covers; none when it covers none
    ReaderBorder border;
    QMarginsF padding;
    QHash<QString, QString> borderStyles;
    TextDirection direction = TextDirection::ltr;
};

// The inline objects and boxes of one inline text, in text order, as painting reads them.
struct InlinePaintContent {
    InlinePaintContent() = default;
    // Moving keeps the boxes where the spacers point; a copy would not.
    InlinePaintContent(InlinePaintContent&&) = default;
    InlinePaintContent& operator=(InlinePaintContent&&) = default;
    InlinePaintContent(const InlinePaintContent&) = delete;
    InlinePaintContent& operator=(const InlinePaintContent&) = delete;
    // Scripts in scripts are let go one at a time, not by nested destructors.
    ~InlinePaintContent();

    int length = 0;
    std::vector<InlinePaintObject> objects;
    std::vector<InlinePaintBox> boxes;

    // What a line over the code units [start, end) of `text` paints: the objects in that
    // range, the boxes they or the range touch, and the whole content of their scripts.
    static InlinePaintContent of(const InlineText& text, int start, int end);

    // Paints the borders of the boxes over the code units [start, end) as laid out by the
    // painter, whose position 0 is the text's index `painterStart`. A box split over lines
    // shows its left and right sides only where it begins and ends.
    void paintBoxes(QPainter& canvas, const TextPainter& painter, QPointF offset, int start = 0,
                    std::optional<int> end = std::nullopt, int painterStart = 0) const;
    // The border boxes that `paintBoxes` paints, in box order.
    std::vector<ReaderBoxFragment::Box> borderBoxes(const TextPainter& painter, QPointF offset, int start = 0,
                                                    std::optional<int> end = std::nullopt, int painterStart = 0) const;
};

} // namespace detail
