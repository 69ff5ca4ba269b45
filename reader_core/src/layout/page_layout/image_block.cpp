/*
 * Puts an image element on the page as a single fragment and moves the flow position past it. The
 * graphic is loaded first because the size depends on it, and room for the height is requested
 * before the position is read, as that request may change where the flow stands. Floated images
 * share the link lookup.
 */
#include "reader_core/src/layout/page_layout/image_block.h"

#include "reader_core/src/layout/page_layout/element_graphics.h"
#include "reader_core/src/layout/page_layout/layout_builder.h"
#include "reader_core/src/layout/page_layout/reader_image_fragment.h"
#include "reader_core/src/text/reader_semantic_text.h"

namespace detail {

std::optional<QString> ImageBlock::ancestorLink(const ReaderNode& node)
{
    for (const ReaderNode* a = node.parent(); a; a = a->parent()) {
        if (a->isElement() && a->localName() == u"a") {
            // The search ends at the nearest "a" even if it has no href, so a link further out is
            // not used instead.
            return a->attribute(u"href");
        }
    }
    return std::nullopt;
}

QCoro::Task<> ImageBlock::place(LayoutBuilder& builder, const ReaderNode& element, CssComputedStylePtr style)
{
    const ReaderGraphicPtr graphic = co_await ElementGraphics::nodeGraphic(builder, element);
    // Without a graphic no room is requested and the flow position stays where it is.
    if (!graphic) {
        co_return;
    }
    const ReaderTextStyle textStyle = builder.textStyleOf(*style);
    const QSizeF size = ElementGraphics::imageSize(builder, *graphic, *style, textStyle);
    builder.room(size.height());
    double x = builder.columnLeft() + builder.leftInset();
    // With a width of 400 an image of 100 is shifted by 150 when centred and by 300 when
    // right-aligned; other alignments leave it at the left inset.
    if (textStyle.textAlign == ReaderTextAlign::center) {
        x += (builder.width() - size.width()) / 2;
    } else if (textStyle.textAlign == ReaderTextAlign::right) {
        x += builder.width() - size.width();
    }
    ReaderImageFragment::Image image{graphic,
                                     QRectF(QPointF(x, builder.pageY(builder.y())), size),
                                     ElementGraphics::elementRange(element),
                                     ancestorLink(element),
                                     ReaderSemanticText::inlineFootnoteText(element) ? &element : nullptr,
                                     builder.vertical(),
                                     builder.verticalLr(),
                                     ElementGraphics::imageRadius(builder, *style, textStyle, size)};
    builder.page().fragments.push_back(std::make_shared<ReaderImageFragment>(std::move(image)));
    builder.space(size.height());
}

} // namespace detail
