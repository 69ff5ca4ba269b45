#pragma once

#include "reader_core/src/css/css_computed_style.h"
#include "reader_core/src/css/css_environment.h"
#include "reader_core/src/layout/page_layout/reader_box_fragment.h"

#include <QColor>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <vector>

namespace detail {
class LayoutBuilder;
}

// The background of a book's html or body element, painted over every page of the
// section and fitted each time to the rectangle being painted.
class ReaderPageBackground {
public:
    ReaderPageBackground(CssComputedStylePtr style, ReaderGraphicPtr graphic, double fontSize, CssEnvironment environment);

    std::shared_ptr<ReaderBoxFragment> fragment(const QRectF& rect) const;
    const ReaderGraphicPtr& graphic() const { return graphic_; }

    // The page colour: the body's colour blended over the html's; `body` is null when the
    // document has no body or it is not displayed.
    static std::optional<QColor> pageColor(const CssComputedStyle& root, const CssComputedStyle* body);
    // The backgrounds of the html and then the body style, their images loaded through the
    // builder (which keeps them for the layout).
    static QCoro::Task<std::vector<ReaderPageBackground>> collect(detail::LayoutBuilder& builder, CssComputedStylePtr root,
                                                                  CssComputedStylePtr body);

private:
    CssComputedStylePtr style_;
    ReaderGraphicPtr graphic_;
    double fontSize_;
    CssEnvironment environment_;
};

using ReaderPageBackgrounds = std::shared_ptr<const std::vector<ReaderPageBackground>>;
