/*
 * Adds the absolutely positioned `before` and `after` boxes of an element to the page where that
 * element began: a box fragment each, and a text fragment over it when the content is not empty.
 * Offsets are resolved against the element's padding box, whose size is read from the builder's
 * present width, column and `y`, so the call belongs at the point where the flow has reached the
 * element's end.
 */
#include "reader_core/src/layout/page_layout/positioned_pseudo.h"

#include "reader_core/src/css/css_words.h"
#include "reader_core/src/layout/page_layout/inline_text.h"
#include "reader_core/src/layout/page_layout/layout_builder.h"
#include "reader_core/src/layout/page_layout/reader_box_fragment.h"
#include "reader_core/src/layout/page_layout/reader_text_fragment.h"
#include "reader_core/src/layout/reader/reader_color.h"
#include "reader_core/src/layout/reader_text_painter/reader_text_painter.h"
#include "reader_core/src/layout/reader_typography/reader_typography.h"

namespace detail {

void PositionedPseudo::place(LayoutBuilder& builder, const ReaderNode& element, const ReaderTextStyle& textStyle,
                             size_t startPage, int startColumn, double startY)
{
    const ReaderLayoutSettings& settings = builder.settings();
    const double em = textStyle.textStyle.fontSize.value_or(settings.fontSize);
    for (const QString& pseudo : {QStringLiteral("before"), QStringLiteral("after")}) {
        if (!builder.typography().hasPseudoCandidates(element, pseudo)) {
            continue;
        }
        const CssComputedStylePtr style = builder.typography().compute(element, pseudo);
        const CssComputedStyle& s = *style;
        const auto content = s[u"content"];
        // Empty quoted content passes this test: it still gets its box, and just the text is
        // skipped further down.
        if (!content || *content == u"none" || *content == u"normal" || s[u"position"] != QStringLiteral("absolute")
            || s.hidden()) {
            continue;
        }
        const ReaderBorder border = builder.border(s, textStyle);
        const QMarginsF edges = border.widths();
        const double w = builder.length(s[u"width"], em);
        const double h = builder.length(s[u"height"], em, settings.contentHeight());
        const CssComputedStyle& elementStyle = *builder.typography().compute(element);
        const double paddingLeft = builder.length(elementStyle[u"padding-left"], em);
        const double paddingRight = builder.length(elementStyle[u"padding-right"], em);
        // The flow's width plus both paddings, as `left` and `right` count from the padding edge:
        // 300 with 10 on each side gives 320.
        const double k = builder.width() + paddingLeft + paddingRight;
        const bool sameColumn = builder.pages().size() - 1 == startPage && builder.column() == startColumn;
        // If the flow has since moved to another column or page, the element is taken to fill the
        // rest of its first column: a content height of 800 and a start at 600 give 200.
        const double c = sameColumn ? builder.y() - startY : settings.contentHeight() - startY;
        const double boxWidth = w + edges.left() + edges.right();
        const double boxHeight = h + edges.top() + edges.bottom();
        // `left` wins when both sides are set. With `right` alone at 20, a width of 320 and a box
        // 50 wide, x is 320 − 20 − 50 = 250; `top` and `bottom` work the same way.
        const double x = s[u"left"] ? builder.length(s[u"left"], em, k) : k - builder.length(s[u"right"], em, k) - boxWidth;
        const double y = s[u"top"] ? builder.length(s[u"top"], em, c) : c - builder.length(s[u"bottom"], em, c) - boxHeight;
        const double columnOrigin = builder.paginated()
            ? settings.padding.left() + startColumn * (settings.contentWidth() + settings.columnGap)
            : 0;
        // Taking off the left padding goes back from the content edge to the padding edge that x
        // counts from. Page padding is added just for paginated flows.
        const QRectF bounds(columnOrigin + builder.leftInset() - paddingLeft + x,
                            (builder.paginated() ? settings.padding.top() : 0) + startY + y, boxWidth, boxHeight);
        auto& fragments = builder.pages()[startPage].fragments;

        ReaderBoxFragment::Box box;
        box.bounds = bounds;
        box.backgroundColor = parseReaderColor(s[u"background-color"], std::nullopt);
        box.border = border;
        box.borderStyles = ReaderBorder::styles(s);
        box.backgroundAlignment = QPointF(-1, -1);
        fragments.push_back(std::make_shared<ReaderBoxFragment>(std::move(box)));

        const QString value = cssUnquote(*content);
        if (value.isEmpty()) {
            continue;
        }
        auto text = InlineText::create();
        // Start and end are the same point, before the first child or after the last, as this text
        // has no characters of its own in the source.
        const SourcePoint point(&element, pseudo == u"before" ? 0 : element.childCount());
        text->add(value, point, point, textStyle.textStyle, std::nullopt, textStyle.stroke);
        const auto painter = builder.keepPainter(text->span(), textStyle.textDirection);
        // The layout has to come before the line is filled in, whose bounds use the painter's
        // measured size. Without a positive width the text wraps at the flow's width.
        painter->layout(0, w > 0 ? w : builder.width());
        const QPointF offset(bounds.left() + edges.left(), bounds.top() + edges.top());
        ReaderTextFragment::Line line;
        line.painter = painter;
        line.offset = offset;
        line.bounds = QRectF(offset, QSizeF(painter->width(), painter->height()));
        line.start = 0;
        line.end = int(text->length());
        line.text = text;
        line.clipToBounds = true;
        line.mirrored = builder.vertical() && builder.verticalLr();
        line.vertical = builder.vertical();
        fragments.push_back(std::make_shared<ReaderTextFragment>(std::move(line)));
    }
}

} // namespace detail
