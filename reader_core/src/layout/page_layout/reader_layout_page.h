#pragma once

#include "reader_core/src/layout/page_layout/reader_page_background.h"
#include "reader_core/src/layout/page_layout/reader_paint_fragment.h"

#include <QColor>
#include <QSizeF>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// One page of a layout: its fragments in paint order, in page coordinates.
class ReaderLayoutPage {
public:
    explicit ReaderLayoutPage(QSizeF size, std::optional<QColor> backgroundColor = std::nullopt)
        : size(size), backgroundColor(backgroundColor)
    {
    }

    QSizeF size;
    std::vector<ReaderPaintFragmentPtr> fragments;
    bool fullBleed = false;
    std::optional<QColor> backgroundColor;
    // The html and body backgrounds, shared by every page of the layout.
    ReaderPageBackgrounds backgrounds;
    // The image a section of one image shows fitted on this page.
    std::shared_ptr<const ReaderPaintFragment> singleImage;

    bool hasContent() const;
    // The fragment a clipped, vertical or transform fragment wraps; none for the others.
    static const ReaderPaintFragment* wrapped(const ReaderPaintFragment& fragment);
    // Whether a fragment shows any of the document (box decorations count only with a
    // background image).
    static bool hasContent(const ReaderPaintFragment& fragment);
    // Whether a fragment (or one inside it) shows the point; clips are not consulted.
    static bool showsPoint(const ReaderPaintFragment& fragment, const SourcePoint& point);
    // Whether `test` holds for the source range of a fragment showsPoint looks at.
    static bool anyShownRange(const ReaderPaintFragment& fragment, const std::function<bool(const SourceRange&)>& test);
    std::optional<SourceRange> source() const;
    std::optional<ReaderHit> hit(QPointF point) const;
    void paint(QPainter& canvas) const;
    void paintBackground(QPainter& canvas, const QRectF& rect) const;
    // The box fragments that paint the page's background over the rectangle.
    std::vector<std::shared_ptr<ReaderBoxFragment>> backgroundFragments(const QRectF& rect) const;
};
