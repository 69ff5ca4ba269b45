/*
 * Turns the computed styles of the root and body elements into page backgrounds. `collect` keeps
 * one entry for each style that has a colour or a loaded image, and `fragment` later builds a box
 * from such an entry for whatever rectangle it is given. `pageColor` needs no entry: it reads the
 * two styles directly and yields a single blended colour.
 */
#include "reader_core/src/layout/page_layout/reader_page_background.h"

#include "reader_core/src/layout/page_layout/box_decoration.h"
#include "reader_core/src/layout/page_layout/layout_builder.h"
#include "reader_core/src/layout/reader/reader_color.h"

namespace {

std::optional<QColor> colorOf(const CssComputedStyle& style)
{
    // Kept in a local because the view passed to the parser points into it. An absent or
    // unparsable colour gives nullopt.
    const auto value = style[u"background-color"];
    return parseReaderColor(value ? std::optional<QStringView>(*value) : std::nullopt, std::nullopt);
}

// Source-over of two colours with straight alpha.
QColor over(const QColor& top, const QColor& bottom)
{
    // White at alpha 0.5 over opaque black: a = 0.5, b = 1 * 0.5, alpha = 1, and each channel is
    // (1 * 0.5 + 0 * 0.5) / 1 = 0.5.
    const double a = top.alphaF();
    const double b = bottom.alphaF() * (1 - a);
    const double alpha = a + b;
    // Two fully transparent colours would otherwise make `mix` divide by zero.
    if (alpha <= 0) {
        return QColor(0, 0, 0, 0);
    }
    const auto mix = [&](double t, double u) { return (t * a + u * b) / alpha; };
    return QColor::fromRgbF(float(mix(top.redF(), bottom.redF())), float(mix(top.greenF(), bottom.greenF())),
                            float(mix(top.blueF(), bottom.blueF())), float(alpha));
}

} // namespace

ReaderPageBackground::ReaderPageBackground(CssComputedStylePtr style, ReaderGraphicPtr graphic, double fontSize,
                                           CssEnvironment environment)
    : style_(std::move(style)), graphic_(std::move(graphic)), fontSize_(fontSize), environment_(environment)
{
}

std::shared_ptr<ReaderBoxFragment> ReaderPageBackground::fragment(const QRectF& rect) const
{
    ReaderBoxFragment::Box box;
    box.bounds = rect;
    box.backgroundColor = colorOf(*style_);
    box.backgroundGraphic = graphic_;
    box.backgroundAlignment = detail::BoxDecoration::alignment((*style_)[u"background-position"]);
    box.backgroundRepeat = (*style_)[u"background-repeat"].value_or(QStringLiteral("repeat"));
    // Without an image or with an empty rectangle there is nothing to fit, so the size keeps its
    // default.
    if (graphic_ && rect.left() < rect.right() && rect.top() < rect.bottom()) {
        box.backgroundSize = detail::BoxDecoration::backgroundSize((*style_)[u"background-size"], graphic_->size(), rect,
                                                                   environment_, fontSize_);
    }
    return std::make_shared<ReaderBoxFragment>(std::move(box));
}

std::optional<QColor> ReaderPageBackground::pageColor(const CssComputedStyle& root, const CssComputedStyle* body)
{
    const std::optional<QColor> html = colorOf(root);
    if (body) {
        // A body without a colour of its own falls through to the html's, which may be nullopt
        // too.
        if (const auto own = colorOf(*body)) {
            return html ? over(*own, *html) : *own;
        }
    }
    return html;
}

QCoro::Task<std::vector<ReaderPageBackground>> ReaderPageBackground::collect(detail::LayoutBuilder& builder,
                                                                             CssComputedStylePtr root, CssComputedStylePtr body)
{
    std::vector<ReaderPageBackground> out;
    // A named list: temporaries of a range-for do not survive a suspension reliably.
    const std::vector<CssComputedStylePtr> styles{root, body};
    for (const CssComputedStylePtr& style : styles) {
        if (!style) {
            continue;
        }
        ReaderGraphicPtr graphic;
        const QStringList urls = style->urls(u"background-image");
        // Only the first image of the list is loaded.
        if (!urls.isEmpty()) {
            graphic = co_await builder.graphic(urls.first());
        }
        // A style that would paint nothing gets no entry, so the result holds from zero to two,
        // html before body.
        if (!graphic && !colorOf(*style)) {
            continue;
        }
        const ReaderTextStyle text = builder.textStyleOf(*style);
        out.emplace_back(style, graphic, text.textStyle.fontSize.value_or(builder.settings().fontSize),
                         builder.settings().environment());
    }
    co_return out;
}
