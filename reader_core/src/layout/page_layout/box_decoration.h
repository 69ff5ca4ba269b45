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
    // What a box takes from its style alone, before any of its graphics is loaded.
    struct Styled {
        double fontSize = 16;
        std::optional<QColor> backgroundColor;
        QStringList backgroundImages;
        ReaderBorder border;
        QStringList borderImages;
        std::vector<ReaderBoxShadow> shadows;
    };
    // None when the style asks for no background, border, border image or shadow: most
    // boxes draw none, and this tells so without a coroutine frame of kilobytes. With
    // `rootBackground` the background colour and image are left to the page background.
    static std::optional<Styled> styled(const LayoutBuilder& builder, const CssComputedStyle& style,
                                        const ReaderTextStyle& textStyle, bool rootBackground = false);
    // The decoration with its graphics; none when none of them loads and nothing else is drawn.
    static QCoro::Task<std::optional<BoxDecoration>> resolve(LayoutBuilder& builder, CssComputedStylePtr style,
                                                             Styled styled);

    // Cuts a finished block into its page and column slices and inserts one fragment per
    // slice beneath the block's content. The builder's current page, column and y mark
    // the block's end.
    static QCoro::Task<> decorate(LayoutBuilder& builder, const ReaderNode& node, CssComputedStylePtr style,
                                  Styled styled, size_t startPage, int startColumn, double startY, size_t startCount);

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
