/*
 * Lays out a flex container that holds one visible element by measuring that element apart from
 * the page, working out where it sits inside the container, and flowing the result as one block.
 * The checks that can refuse come before the child is measured, so a false result means nothing
 * has been flowed yet. Sizes come from both styles: the child's give the box and its margins, the
 * container's give the height to fill and the alignment.
 */
#include "reader_core/src/layout/page_layout/flex_layout.h"

#include "reader_core/src/css/css_length.h"
#include "reader_core/src/layout/page_layout/layout_builder.h"
#include "reader_core/src/layout/page_layout/measured_block.h"
#include "reader_core/src/layout/page_layout/reader_group_fragment.h"
#include "reader_core/src/layout/reader_typography/reader_typography.h"
#include "reader_core/src/txt/txt_white_space.h"

#include <algorithm>
#include <cmath>

namespace detail {

namespace {

// Keeps "not usable" apart from a length of zero: a value that does not resolve, or resolves to
// infinity or NaN, gives none, so the caller can fall back with value_or.
std::optional<double> resolved(const LayoutBuilder& builder, const std::optional<QString>& value, double em, double reference)
{
    const auto length = CssLength::resolve(value, builder.settings().environment(), em, reference);
    return length && std::isfinite(*length) ? length : std::nullopt;
}

} // namespace

// `style` is the container's. It is taken by value, so the coroutine holds it across its awaits,
// while `builder` and `container` are references that must outlive the task.
QCoro::Task<bool> FlexLayout::singleChild(LayoutBuilder& builder, const ReaderNode& container, CssComputedStylePtr style)
{
    const ReaderNode* only = nullptr;
    CssComputedStylePtr childStyle;
    int elements = 0;
    for (int i = 0; i < container.childCount(); ++i) {
        const ReaderNode& child = *container.child(i);
        if (child.isText()) {
            const QString& text = child.text();
            if (!std::all_of(text.begin(), text.end(), [](QChar c) { return isTxtWhiteSpace(c.unicode()); })) {
                // One visible character of direct text is content beside the child, so the
                // container is refused at once. White space and hidden elements do not count.
                co_return false;
            }
        } else if (child.isElement()) {
            const CssComputedStylePtr computed = builder.typography().compute(child);
            if (!computed->hidden()) {
                ++elements;
                only = &child;
                childStyle = computed;
            }
        }
    }
    // With no element `childStyle` is still null, and with several `only` is just the last one, so
    // neither may be used before this check.
    if (elements != 1) {
        co_return false;
    }
    const CssComputedStyle& c = *childStyle;
    const auto position = c[u"position"];
    if (position == QStringLiteral("absolute") || position == QStringLiteral("fixed")) {
        co_return false;
    }
    const ReaderTextStyle childText = builder.textStyleOf(c);
    const double em = childText.textStyle.fontSize.value_or(builder.settings().fontSize);
    const double width = builder.width();
    const double paddings = builder.length(c[u"padding-left"], em) + builder.length(c[u"padding-right"], em);
    const QMarginsF borders = builder.border(c, childText).widths();
    const double marginLeft = builder.length(c[u"margin-left"], em);
    const double marginRight = builder.length(c[u"margin-right"], em);
    const double marginTop = builder.length(c[u"margin-top"], em);
    const double marginBottom = builder.length(c[u"margin-bottom"], em);

    // Margins wider than the container would leave a negative width; the box keeps at least 1.
    const double available = std::max(1.0, width - marginLeft - marginRight);
    const auto declared = resolved(builder, c[u"width"], em, width);
    const auto maxWidth = resolved(builder, c[u"max-width"], em, width);
    // A declared width is for the content, so paddings and borders are added after max-width has
    // limited it. With 360 available, width 200, paddings 10 + 10 and borders 1 + 1 the box is
    // 222; with max-width 150 as well it is 172. Without a declared width nothing is added, and
    // the box fills what is available up to max-width.
    const double boxWidth = std::min(available, std::min(declared.value_or(available), maxWidth.value_or(available))
                                                    + (declared ? paddings + borders.left() + borders.right() : 0));
    const MeasuredBlock measured = co_await MeasuredBlock::measure(builder, *only, childStyle, boxWidth);

    const CssComputedStyle& s = *style;
    const double containerEm = builder.textStyleOf(s).textStyle.fontSize.value_or(builder.settings().fontSize);
    const double contentHeight = builder.settings().contentHeight();
    // The container's height acts as a minimum just like min-height: a taller child makes the
    // block grow.
    double minimum = std::max(builder.length(s[u"height"], containerEm, contentHeight),
                              builder.length(s[u"min-height"], containerEm, contentHeight));
    // Caps only the declared minimum at one page; a child taller than that still sets the height
    // below.
    if (builder.paginated()) {
        minimum = std::min(minimum, contentHeight);
    }
    const double height = std::max(measured.height + marginTop + marginBottom, minimum);
    // Decides which of the two alignment properties works on which axis. "column-reverse" matches
    // too and is the same as "column" for a single child here.
    const bool column = s[u"flex-direction"].value_or(QString()).startsWith(QLatin1String("column"));

    // Auto margins are tested first and so win over the alignment. With 100 free, two auto margins
    // give 50, an auto start margin alone 100, an auto end margin alone 0. Otherwise "center"
    // gives 50, "flex-end" or "end" 100, and other values, or none, 0.
    const auto offset = [&](double free, const std::optional<QString>& alignment, QStringView startMargin,
                            QStringView endMargin) {
        const bool startAuto = c[startMargin] == QStringLiteral("auto");
        const bool endAuto = c[endMargin] == QStringLiteral("auto");
        if (startAuto) {
            return endAuto ? free / 2 : free;
        }
        if (endAuto) {
            return 0.0;
        }
        if (alignment == QStringLiteral("center")) {
            return free / 2;
        }
        if (alignment == QStringLiteral("flex-end") || alignment == QStringLiteral("end")) {
            return free;
        }
        return 0.0;
    };
    const auto justify = s[u"justify-content"];
    const auto align = s[u"align-items"];
    // Free space is clamped at zero, so the offset never becomes negative. With 360 available, a
    // box of 222 and a left margin of 20, centring gives 20 + 138 / 2 = 89.
    const double x = marginLeft
        + offset(std::max(0.0, available - boxWidth), column ? align : justify, u"margin-left", u"margin-right");
    // `height` includes the child's margins, so they come off again: height 300, child 100 and
    // margins 10 + 10 leave 180 free, and a centred child starts at 10 + 90 = 100.
    const double y = marginTop
        + offset(std::max(0.0, height - measured.height - marginTop - marginBottom), column ? justify : align,
                 u"margin-top", u"margin-bottom");
    MeasuredBlock block;
    // The child's fragments keep their own coordinates; the group's offset alone moves them.
    block.fragments.push_back(std::make_shared<ReaderGroupFragment>(measured.fragments, QPointF(x, y)));
    block.width = width;
    block.height = height;
    co_await MeasuredBlock::flow(builder, block);
    co_return true;
}

} // namespace detail
