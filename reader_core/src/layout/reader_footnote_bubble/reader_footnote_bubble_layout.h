#pragma once

#include "reader_core/src/layout/page_layout/reader_paint_fragment.h"

#include <QMarginsF>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <vector>

// Size and place of the footnote card beside the tapped link: the note scaled down to fit
// the usable area (never up), below the link when there is room, else above, and the
// tail's position on the card's edge.
class ReaderFootnoteBubbleLayout {
public:
    QRectF card;
    // The note's painted height inside the card's scroll view.
    double contentHeight = 0;
    double scale = 1;
    bool below = true;
    // The tail's horizontal position in card coordinates.
    double tipX = 0;

    static ReaderFootnoteBubbleLayout place(QSizeF layer, const QMarginsF& padding, QPointF anchor,
                                            const QRectF& content);
    // The painted extent of a note's fragments: text by its glyph boxes, anything else by
    // its bounds; (0, 0, 0, 0) when nothing is painted.
    static QRectF contentBounds(const std::vector<ReaderPaintFragmentPtr>& fragments);

    static constexpr double areaMargin = 12.0;
    static constexpr double closeRowHeight = 36.0;
    static constexpr double sideTestHeight = 340.0;
    static constexpr double maxHeight = 400.0;
};
