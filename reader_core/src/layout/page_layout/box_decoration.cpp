/*
 * Draws an element's background, border, border image and shadows as box fragments slipped under
 * content that is already laid out. styled() reads the style without suspending and stops early
 * when there is nothing to draw; its result feeds resolve(), which loads the graphics, and
 * decorate() then cuts the block into slices and has fragment() make a box for each. decorate()
 * reads the builder's page, column and y as the block's end and takes the insets as still holding
 * the block's own padding and border, so it has to run before the builder moves on.
 */
#include "reader_core/src/layout/page_layout/box_decoration.h"

#include "reader_core/src/css/css_length.h"
#include "reader_core/src/css/css_words.h"
#include "reader_core/src/layout/page_layout/layout_builder.h"
#include "reader_core/src/layout/page_layout/reader_text_fragment.h"
#include "reader_core/src/layout/reader/reader_color.h"

#include <cmath>

namespace detail {

namespace {

// Counted from the block's first page: a block that starts on page 3 first pauses before page 67.
constexpr size_t kPagesPerCheckpoint = 64;

// Tells the lengths of a shadow from its colour by the first characters alone: "2px", ".5em" and
// "-1px" pass, while "red", "#333" and a lone "-" do not.
bool startsLikeLength(const QString& word)
{
    const auto digitOrPoint = [](QChar c) { return c.isDigit() || c == u'.'; };
    return !word.isEmpty() && (digitOrPoint(word[0]) || (word[0] == u'-' && word.size() > 1 && digitOrPoint(word[1])));
}

// Maps a background-position word to a scale where -1 is the left or top edge, 0 the middle and 1
// the right or bottom edge. Percentages are divided by 50 and lowered by 1, so 25% gives -0.5 and
// 100% gives 1; a malformed number counts as 0%.
double positionCoordinate(const QString& word)
{
    if (word == u"left" || word == u"top") {
        return -1;
    }
    if (word == u"center") {
        return 0;
    }
    if (word == u"right" || word == u"bottom") {
        return 1;
    }
    if (word.endsWith(u'%')) {
        bool ok = false;
        const double number = QStringView(word).chopped(1).toDouble(&ok);
        return (ok && std::isfinite(number) ? number : 0) / 50 - 1;
    }
    return -1;
}

// An unset transform and "none" both count as no transform. decorate() lets only a box that passes
// this test slide beneath earlier text of its parent.
bool isStatic(const CssComputedStyle& style)
{
    const auto position = style[u"position"];
    const auto noTransform = [&](QStringView property) {
        const auto value = style[property];
        return !value || *value == u"none";
    };
    return (!position || *position == u"static") && noTransform(u"transform") && noTransform(u"-webkit-transform");
}

// A node counts as within itself. A null node or a null ancestor gives false.
bool withinOrBelow(const ReaderNode* node, const ReaderNode* ancestor)
{
    for (; node; node = node->parent()) {
        if (node == ancestor) {
            return true;
        }
    }
    return false;
}

} // namespace

// Words are sorted by their look, so the colour may stand before or after the lengths, but the
// lengths keep their order: x, y, blur, spread. "red 2px 3px" takes its offset from 2px and 3px
// and leaves blur and spread at 0.
std::vector<ReaderBoxShadow> BoxDecoration::shadows(const std::optional<QString>& value, const QColor& textColor,
                                                    const std::function<double(const QString&)>& length)
{
    std::vector<ReaderBoxShadow> out;
    if (!value) {
        return out;
    }
    for (const QString& shadow : splitCssWords(*value, QChar(u','))) {
        const QStringList words = splitCssWords(shadow);
        if (words.contains(QStringLiteral("inset"))) {
            continue;
        }
        std::vector<double> lengths;
        std::optional<QString> colorWord;
        for (const QString& word : words) {
            if (startsLikeLength(word)) {
                lengths.push_back(length(word));
            } else if (!colorWord) {
                colorWord = word;
            }
        }
        if (lengths.size() < 2) {
            continue;
        }
        ReaderBoxShadow item;
        // A missing colour and one that does not parse both end up as the text colour.
        item.color = colorWord ? parseReaderColor(QStringView(*colorWord), textColor).value_or(textColor) : textColor;
        item.offset = QPointF(lengths[0], lengths[1]);
        item.blurRadius = lengths.size() > 2 ? lengths[2] : 0;
        item.spreadRadius = lengths.size() > 3 ? lengths[3] : 0;
        out.push_back(item);
    }
    return out;
}

QPointF BoxDecoration::alignment(const std::optional<QString>& position)
{
    const QStringList words = splitCssWords(position.value_or(QStringLiteral("0% 0%")));
    if (words.isEmpty()) {
        return QPointF(-1, -1);
    }
    const QString second = words.size() > 1 ? words[1] : QStringLiteral("center");
    // A vertical keyword in first place swaps the axes: "top right" gives (1, -1). A single word
    // leaves the other axis centred, so "bottom" gives (0, 1).
    if (words[0] == u"top" || words[0] == u"bottom") {
        return QPointF(positionCoordinate(second), positionCoordinate(words[0]));
    }
    return QPointF(positionCoordinate(words[0]), positionCoordinate(second));
}

QSizeF BoxDecoration::backgroundSize(const std::optional<QString>& value, QSizeF natural, const QRectF& rect,
                                     const CssEnvironment& environment, double fontSize)
{
    // Every ratio below divides by the natural size, so a graphic without a positive size is
    // returned as it is. The negated comparison also catches NaN.
    if (!(natural.width() > 0) || !(natural.height() > 0)) {
        return natural;
    }
    const QStringList words = splitCssWords(value.value_or(QStringLiteral("auto")));
    const QString first = words.value(0);
    if (first == u"cover") {
        return natural * std::max(rect.width() / natural.width(), rect.height() / natural.height());
    }
    if (first == u"contain") {
        return natural * std::min(rect.width() / natural.width(), rect.height() / natural.height());
    }
    // A word that does not resolve to a finite length becomes 0, which the tests below read as
    // "not given". Percentages refer to the rectangle's width for the first word and its height
    // for the second.
    const auto resolve = [&](const QString& word, double reference) {
        const auto length = CssLength::resolve(QStringView(word), environment, fontSize, reference);
        return length && std::isfinite(*length) ? *length : 0.0;
    };
    const double c = words.isEmpty() ? 0 : resolve(first, rect.width());
    const double d = words.size() > 1 ? resolve(words[1], rect.height()) : 0;
    if (c > 0 && d > 0) {
        return QSizeF(c, d);
    }
    // With one usable length the other side follows the image's proportions: a 200 by 100 image
    // with a first length of 50 becomes 50 by 25.
    if (c > 0) {
        return natural * (c / natural.width());
    }
    if (d > 0) {
        return natural * (d / natural.height());
    }
    return natural;
}

std::optional<BoxDecoration::Styled> BoxDecoration::styled(const LayoutBuilder& builder, const CssComputedStyle& s,
                                                           const ReaderTextStyle& textStyle, bool rootBackground)
{
    Styled out;
    const double em = textStyle.textStyle.fontSize.value_or(builder.settings().fontSize);
    const QColor textColor = textStyle.textStyle.color.value_or(builder.settings().textColor);
    out.fontSize = em;
    if (!rootBackground) {
        const auto color = s[u"background-color"];
        out.backgroundColor = parseReaderColor(color ? std::optional<QStringView>(*color) : std::nullopt, std::nullopt);
        out.backgroundImages = s.urls(u"background-image");
    }
    out.border = builder.border(s, textStyle);
    out.borderImages = s.urls(u"border-image-source");
    out.shadows = shadows(s[u"box-shadow"], textColor, [&](const QString& word) { return builder.length(word, em); });
    // At this point an image only has to be asked for. resolve() repeats the test once it knows
    // which graphics loaded.
    if (!out.backgroundColor && out.backgroundImages.isEmpty() && out.border.empty() && out.borderImages.isEmpty()
        && out.shadows.empty()) {
        return std::nullopt;
    }
    return out;
}

// The style pointer is taken by value, so the coroutine frame keeps alive the style that `s`
// refers to across each co_await. The builder is held by reference and must outlive the task.
QCoro::Task<std::optional<BoxDecoration>> BoxDecoration::resolve(LayoutBuilder& builder, CssComputedStylePtr style,
                                                                 Styled styled)
{
    const CssComputedStyle& s = *style;
    const double em = styled.fontSize;
    BoxDecoration decoration;
    decoration.style_ = style;
    decoration.fontSize_ = em;
    decoration.environment_ = builder.settings().environment();
    ReaderBoxFragment::Box& v = decoration.values_;
    v.backgroundColor = styled.backgroundColor;
    if (!styled.backgroundImages.isEmpty()) {
        v.backgroundGraphic = co_await builder.graphic(styled.backgroundImages.first());
    }
    v.border = std::move(styled.border);
    if (!styled.borderImages.isEmpty()) {
        if (ReaderGraphicPtr graphic = co_await builder.graphic(styled.borderImages.first())) {
            v.borderImage = std::make_shared<const ReaderBorderImage>(graphic, style, em, decoration.environment_);
        }
    }
    v.shadows = std::move(styled.shadows);
    if (!v.backgroundColor && !v.backgroundGraphic && v.border.empty() && !v.borderImage && v.shadows.empty()) {
        co_return std::nullopt;
    }
    // Missing corners are filled in the CSS order top left, top right, bottom right, bottom left:
    // "4px 8px" gives 4, 8, 4, 8, and "4px 8px 2px" gives 4, 8, 2, 8. Negative lengths become 0.
    const QStringList radii = splitCssWords(s[u"border-radius"].value_or(QStringLiteral("0")));
    std::vector<double> r;
    for (const QString& word : radii) {
        r.push_back(std::max(0.0, builder.length(word, em)));
    }
    if (!r.empty()) {
        const double r1 = r[0];
        const double r2 = r.size() > 1 ? r[1] : r1;
        const double r3 = r.size() > 2 ? r[2] : r1;
        const double r4 = r.size() > 3 ? r[3] : r2;
        v.borderRadius = ReaderCornerRadii{{r1, r1}, {r2, r2}, {r3, r3}, {r4, r4}};
    }
    v.borderStyles = ReaderBorder::styles(s);
    v.backgroundRepeat = s[u"background-repeat"].value_or(QStringLiteral("repeat"));
    // Without a background graphic only the bounds differ between rectangles, so one box can serve
    // them all. This has to come after the other values are set, because box() copies them.
    if (!v.backgroundGraphic) {
        decoration.shared_ = std::make_shared<const ReaderBoxFragment::Box>(decoration.box(QRectF()));
    }
    co_return decoration;
}

ReaderBoxFragment::Box BoxDecoration::box(const QRectF& rect) const
{
    ReaderBoxFragment::Box out = values_;
    out.bounds = rect;
    out.backgroundAlignment = alignment((*style_)[u"background-position"]);
    // The tile size is the one value worked out from the rectangle's dimensions, and an empty
    // rectangle has none to offer.
    if (out.backgroundGraphic && rect.width() > 0 && rect.height() > 0) {
        out.backgroundSize = backgroundSize((*style_)[u"background-size"], out.backgroundGraphic->size(), rect,
                                            environment_, fontSize_);
    }
    return out;
}

// The shared box was built over an empty rectangle, so the real one is handed over beside it. A
// box with a background graphic is built anew for each rectangle.
std::shared_ptr<ReaderBoxFragment> BoxDecoration::fragment(const QRectF& rect) const
{
    if (shared_) {
        return std::make_shared<ReaderBoxFragment>(shared_, rect);
    }
    return std::make_shared<ReaderBoxFragment>(box(rect));
}

QCoro::Task<> BoxDecoration::decorate(LayoutBuilder& builder, const ReaderNode& node, CssComputedStylePtr style,
                                      Styled styled, size_t startPage, int startColumn, double startY, size_t startCount)
{
    const std::optional<BoxDecoration> decoration = co_await resolve(builder, style, std::move(styled));
    if (!decoration) {
        co_return;
    }
    const CssComputedStyle& s = *style;
    const ReaderLayoutSettings& settings = builder.settings();
    const double em = decoration->fontSize_;
    const QMarginsF borders = decoration->values_.border.widths();
    const double paddingLeft = builder.length(s[u"padding-left"], em);
    const double paddingRight = builder.length(s[u"padding-right"], em);
    const bool paginated = builder.paginated();
    const double contentHeight = settings.contentHeight();
    // The inset reaches to the content edge, so padding and border are taken off again to get to
    // the border edge. With an inset of 30 on both sides, padding 10 and border 2, a content width
    // of 400 gives left 18 and width 364.
    const double left = builder.leftInset() - paddingLeft - borders.left();
    const double width = builder.boxWidth().value_or(settings.contentWidth()) - builder.leftInset() - builder.rightInset()
        + paddingLeft + paddingRight + borders.left() + borders.right();
    auto& pages = builder.pages();
    // Were there no pages, this would wrap to the largest size_t; the `p < pages.size()` test in
    // the loop then ends it at once.
    const size_t lastPage = pages.size() - 1;
    for (size_t p = startPage; p <= lastPage && p < pages.size(); ++p) {
        // A block spanning a long section (a body with a border) is decorated on thousands
        // of pages, each insert moving the page's fragments: a batch of pages per checkpoint.
        // The pages stay held by the open block meanwhile, so nobody copies them half done.
        if (p != startPage && (p - startPage) % kPagesPerCheckpoint == 0) {
            if (auto wait = passCheckpoint(builder.checkpoint())) {
                co_await std::move(*wait);
            }
        }
        std::vector<ReaderPaintFragmentPtr> made;
        std::vector<QRectF> rects;
        // Only the end pages are cut short. With two columns, a block from page 1 column 1 to page
        // 2 column 0 gets one slice on each page, while a page between the two gets a slice in
        // both columns.
        const int firstColumn = p == startPage ? startColumn : 0;
        const int lastColumn = p == lastPage ? builder.column() : settings.columns - 1;
        for (int c = firstColumn; c <= lastColumn; ++c) {
            const bool first = p == startPage && c == startColumn;
            const bool last = p == lastPage && c == builder.column();
            // Inner slices run the full content height. A block that fits in one column is both
            // first and last, so its slice goes from startY to the builder's y.
            const double top = first ? startY : 0;
            const double bottom = last ? builder.y() : contentHeight;
            const double origin = paginated ? settings.padding.left() + c * (settings.contentWidth() + settings.columnGap) : 0;
            const QRectF rect(origin + left, (paginated ? settings.padding.top() : 0) + top, width, std::max(0.0, bottom - top));
            rects.push_back(rect);
            made.push_back(decoration->fragment(rect));
        }
        if (made.empty()) {
            continue;
        }
        auto& fragments = pages[p].fragments;
        // Fragments before startCount were there before the block began and stay beneath it. On
        // later pages the block's box goes to the very front.
        size_t at = p == startPage ? std::min(startCount, fragments.size()) : 0;
        if (p == startPage && isStatic(s) && node.parent()) {
            // Text of the parent's earlier content that the new background covers (a float
            // beside the block) stays above it.
            for (size_t i = 0; i < at; ++i) {
                const auto* text = dynamic_cast<const ReaderTextFragment*>(fragments[i].get());
                if (!text) {
                    continue;
                }
                const QRectF bounds = text->bounds();
                const bool overlaps = std::any_of(rects.begin(), rects.end(), [&](const QRectF& rect) {
                    const QRectF common = rect.intersected(bounds);
                    return common.width() > 0 && common.height() > 0;
                });
                const auto range = text->source();
                if (overlaps && range && withinOrBelow(range->start().node(), node.parent())) {
                    // Inserting at the earliest overlapping text puts the box under that text and
                    // under everything after it, including later fragments that do not overlap.
                    at = i;
                    break;
                }
            }
        }
        fragments.insert(fragments.begin() + qsizetype(at), made.begin(), made.end());
    }
}

} // namespace detail
