#pragma once

#include "reader_core/src/layout/reader_view/reader_highlight.h"

#include <QColor>

#include <memory>
#include <vector>

class QPainter;

// Paints one laid-out page with the reader's marks: background, the page, the marks'
// fills and underlines, the speech range, the selection on top, and note badges. A cheap
// value rebuilt freely; shouldRepaint keeps canvas work to real changes. Objects compared
// "by identity" are the shared pointers themselves.
class ReaderPagePainter {
public:
    struct SemanticsNode {
        QRectF rect;
        QString label;
        Qt::LayoutDirection direction = Qt::LeftToRight;
    };
    using Highlights = std::shared_ptr<const std::vector<ReaderHighlight>>;

    std::shared_ptr<const ReaderLayoutPage> page;
    QColor backgroundColor = Qt::transparent;
    std::shared_ptr<const SourceRange> selection;
    QColor selectionColor;
    Highlights highlights;
    std::shared_ptr<const SourceRange> speechRange;
    // Inline images decoded so far; a change only forces a repaint.
    int imageRevision = 0;

    void paint(QPainter& canvas, QSizeF size) const;
    bool shouldRepaint(const ReaderPagePainter& old) const;
    // One node per top-level fragment with a source and some text.
    std::vector<SemanticsNode> semantics(QSizeF size) const;
    bool shouldRebuildSemantics(const ReaderPagePainter& old) const { return old.page != page; }

    // Page-space rectangles of a range on one top-level fragment, with whether each comes
    // from vertical text; produced one at a time.
    static void forEachHighlightRect(const ReaderPaintFragmentPtr& fragment, const SourceRange& range,
                                     const std::function<void(const QRectF&, bool vertical)>& sink);
    static bool sameHighlights(const Highlights& a, const Highlights& b);
    // The badge colour: the mark's colour made opaque with its lightness held to 0.3..0.45.
    static QColor badgeColor(const QColor& color);
};

namespace detail {

// Paints a continuous page's backgrounds behind its scroll view.
class ReaderBackgroundPainter {
public:
    std::shared_ptr<const ReaderLayoutPage> page;

    void paint(QPainter& canvas, QSizeF size) const;
    bool shouldRepaint(const ReaderBackgroundPainter& old) const { return old.page != page; }
};

} // namespace detail
