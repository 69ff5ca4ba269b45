#pragma once

#include "reader_core/src/css/css_computed_style.h"
#include "reader_core/src/document/source_range.h"
#include "reader_core/src/layout/reader/reader_text_style.h"
#include "reader_core/src/layout/reader_assets/reader_graphic.h"

#include <QSizeF>

#include <qcoro/qcorotask.h>

namespace detail {

class LayoutBuilder;

// The graphic, laid-out size, corners and source range of an img or svg element, as image
// blocks, floated images and images inside lines all use them.
class ElementGraphics {
public:
    // A book image from `src`, the raster image an svg only wraps, or the svg element's
    // own markup as a picture; none (with a warning) when it does not load or parse.
    static QCoro::Task<ReaderGraphicPtr> nodeGraphic(LayoutBuilder& builder, const ReaderNode& node);
    // The size from the natural size, the CSS sizes and the room on the page; never
    // enlarged past the CSS or natural size. In the builder's (possibly turned) space.
    static QSizeF imageSize(const LayoutBuilder& builder, const ReaderGraphic& graphic, const CssComputedStyle& style,
                            const ReaderTextStyle& textStyle);
    static ReaderCornerRadii imageRadius(const LayoutBuilder& builder, const CssComputedStyle& style,
                                         const ReaderTextStyle& textStyle, QSizeF size);
    // The range that selects the element as a whole.
    static SourceRange elementRange(const ReaderNode& node);

    // The element and its subtree as an XML document, the svg namespaces added.
    static QString svgMarkup(const ReaderNode& svg);
    // The href of an svg that only wraps one image filling its view box, with the view
    // box's aspect ratio; none otherwise.
    struct Wrapped {
        QString href;
        double aspect = 1;
    };
    static std::optional<Wrapped> wrappedImage(const ReaderNode& svg);
};

} // namespace detail
