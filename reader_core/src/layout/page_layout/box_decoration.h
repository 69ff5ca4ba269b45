#pragma once

#include "reader_core/src/css/css_computed_style.h"
#include "reader_core/src/layout/page_layout/reader_box_fragment.h"
#include "reader_core/src/layout/reader/reader_text_style.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class ReaderNode;

namespace detail {

class LayoutBuilder;

// The decoration of one element resolved once from its computed style: it makes the box
// fragment of any rectangle the element's box occupies (one per page and column slice,
// or a table cell).
class BoxDecoration {
public:
    // None when the style asks for no decoration. With `rootBackground` the background
    // colour and image are left to the page background.
    static QCoro::Task<std::optional<BoxDecoration>> resolve(LayoutBuilder& builder, CssComputedStylePtr style,
                                                             ReaderTextStyle textStyle, bool rootBackground = false);

    // Whether resolve answers none without a graphic to load: the style asks for no
    // background, border, border image or shadow. Most blocks draw no box, and resolving
    // one costs two coroutine frames of kilobytes.
    static bool drawsNothing(const LayoutBuilder& builder, const CssComputedStyle& style, const ReaderTextStyle& textStyle,
                             bool rootBackground);

    // Cuts a finished block into its page and column slices and inserts one fragment per
    // slice beneath the block's content. The builder's current page, column and y mark
    // the block's end.
    static QCoro::Task<> decorate(LayoutBuilder& builder, const ReaderNode& node, CssComputedStylePtr style,
                                  ReaderTextStyle textStyle, size_t startPage, int startColumn, double startY,
                                  size_t startCount, bool rootBackground);

    ReaderBoxFragment::Box box(const QRectF& rect) const;
    std::shared_ptr<ReaderBoxFragment> fragment(const QRectF& rect) const;

    // The shadows of a box-shadow value; inset ones and ones with fewer than two lengths
    // are left out.
    static std::vector<ReaderBoxShadow> shadows(const std::optional<QString>& value, const QColor& textColor,
                                                const std::function<double(const QString&)>& length);
    // The tile size of a background image over a rectangle from the background-size value.
    static QSizeF backgroundSize(const std::optional<QString>& value, QSizeF natural, const QRectF& rect,
                                 const CssEnvironment& environment, double fontSize);
    // Where the first background tile lies: x and y in -1..1.
    static QPointF alignment(const std::optional<QString>& position);

private:
    CssComputedStylePtr style_;
    double fontSize_ = 16;
    CssEnvironment environment_;
    ReaderBoxFragment::Box values_;
    // What every rectangle's box shares when nothing in it depends on the rectangle.
    std::shared_ptr<const ReaderBoxFragment::Box> shared_;
};

} // namespace detail
