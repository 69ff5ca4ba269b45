/*
 * Places floated elements beside the text and keeps the rectangles they take up, in page
 * coordinates, in the builder's float list. A new float is measured first, then moved down past
 * earlier ones until it fits between them, and its margin box joins the list. Clearing and
 * containing read the same list to push the flow position below those rectangles. The remaining
 * functions support this: they recognise image-only content, find the width that text wants, look
 * for floats in a subtree, and shrink a block that is too wide for its box.
 */
#include "reader_core/src/layout/page_layout/float_placement.h"

#include "reader_core/src/layout/page_layout/counted_text_fragment.h"
#include "reader_core/src/layout/page_layout/element_graphics.h"
#include "reader_core/src/layout/page_layout/image_block.h"
#include "reader_core/src/layout/page_layout/layout_builder.h"
#include "reader_core/src/layout/page_layout/measured_block.h"
#include "reader_core/src/layout/page_layout/reader_group_fragment.h"
#include "reader_core/src/layout/page_layout/reader_image_fragment.h"
#include "reader_core/src/layout/page_layout/reader_text_fragment.h"
#include "reader_core/src/layout/page_layout/reader_transform_fragment.h"
#include "reader_core/src/layout/reader_text_painter/reader_text_painter.h"
#include "reader_core/src/layout/reader_typography/reader_typography.h"
#include "reader_core/src/text/reader_semantic_text.h"
#include "reader_core/src/txt/txt_white_space.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace detail {

namespace {

// Slack for width comparisons, so that a rounding error neither pushes a float down that fits
// exactly nor causes a second measuring.
constexpr double kTolerance = 0.01;

bool isImage(const ReaderNode& node) { return node.localName() == u"img" || node.localName() == u"svg"; }

// Empty text counts as blank too.
bool blank(const QString& text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return isTxtWhiteSpace(c.unicode()); });
}

// The flow position at a page y.
double flowY(const LayoutBuilder& builder, double pageY)
{
    // On a paginated page the top padding is part of the page y but not of the flow position: with
    // padding 40, page y 140 is flow position 100.
    return builder.paginated() ? pageY - builder.settings().padding.top() : pageY;
}

// Only ever moves down: a target at or above the current position does nothing, so callers may
// pass areas in any order. The move can stop short at the column end, which `place` has to check
// for.
void raiseTo(LayoutBuilder& builder, double pageY)
{
    const double target = flowY(builder, pageY);
    if (target > builder.y()) {
        builder.space(target - builder.y());
    }
}

} // namespace

bool FloatPlacement::pureImageContainer(const ReaderNode& node)
{
    std::vector<const ReaderNode*> stack{&node};
    while (!stack.empty()) {
        const ReaderNode* element = stack.back();
        stack.pop_back();
        // An image ends the walk on its branch, so text inside an svg does not make the container
        // impure.
        if (isImage(*element)) {
            continue;
        }
        bool hasElement = false;
        for (int i = 0; i < element->childCount(); ++i) {
            const ReaderNode* child = element->child(i);
            if (child->isElement()) {
                hasElement = true;
                stack.push_back(child);
            } else if (!child->isText() || !blank(child->text())) {
                return false;
            }
        }
        // Each branch has to end in an image: an empty span, or one with only blanks, makes the
        // whole answer false even beside an img.
        if (!hasElement) {
            return false;
        }
    }
    return true;
}

double FloatPlacement::preferredWidth(const std::vector<ReaderPaintFragmentPtr>& fragments)
{
    // Groups nest only as deep as measured blocks do; walked with a stack all the same.
    struct Entry {
        // `x` and `scale` are the sums of the enclosing groups' offsets and the product of their
        // scales, so each fragment is judged in the outermost coordinates.
        const ReaderPaintFragment* fragment;
        double x;
        double scale;
    };
    std::vector<Entry> stack;
    for (const auto& fragment : fragments) {
        stack.push_back({fragment.get(), 0, 1});
    }
    double widest = 0;
    while (!stack.empty()) {
        const Entry entry = stack.back();
        stack.pop_back();
        double right = 0;
        if (dynamic_cast<const ReaderImageFragment*>(entry.fragment)) {
            right = entry.fragment->bounds().right();
        } else if (const auto* text = dynamic_cast<const ReaderTextFragment*>(entry.fragment)) {
            const auto& line = text->line();
            // Takes the width the text would have on a single line, not that of the wrapped line:
            // a paragraph broken at 300 may report 900. The caller has to limit the result to its
            // box.
            right = std::max(line.offset.x(), line.bounds.left()) + (line.painter ? line.painter->maxIntrinsicWidth() : 0);
        } else if (const auto* counted = dynamic_cast<const CountedTextFragment*>(entry.fragment)) {
            right = counted->bounds().left() + counted->width();
        } else if (const auto* transformed = dynamic_cast<const ReaderTransformFragment*>(entry.fragment)) {
            // The group inside is walked as if it were not transformed, so the transform does not
            // change the width.
            stack.push_back({&transformed->group(), entry.x, entry.scale});
            continue;
        } else if (const auto* group = dynamic_cast<const ReaderGroupFragment*>(entry.fragment)) {
            // The offset is scaled by the outer groups only, the children by this group as well. A
            // group at 10 with scale 0.5 whose text reaches 200 gives 10 + 200 * 0.5 = 110.
            const double x = entry.x + group->offset().x() * entry.scale;
            for (const auto& child : group->children()) {
                stack.push_back({child.get(), x, entry.scale * group->scale()});
            }
            continue;
        } else {
            continue;
        }
        widest = std::max(widest, entry.x + right * entry.scale);
    }
    return widest;
}

// Looks only at descendants; a float on the node itself is not reported. A walk that finds none
// stores the range of document indexes it covered, so asking again for a nested block needs no
// second walk: after a node at 10 reaching to 50, a node at 20 is answered at once.
bool FloatPlacement::containsFloat(LayoutBuilder& builder, const ReaderNode& node)
{
    // Bound by reference, because the assignments at the end must reach the range kept in the
    // builder.
    auto& [first, last] = builder.floatFreeRange();
    if (node.documentIndex() >= first && node.documentIndex() <= last) {
        return false;
    }
    int reached = node.documentIndex();
    std::vector<const ReaderNode*> stack{&node};
    while (!stack.empty()) {
        const ReaderNode* element = stack.back();
        stack.pop_back();
        for (int i = element->childCount() - 1; i >= 0; --i) {
            const ReaderNode* child = element->child(i);
            // Counted before the tests below, so text nodes and hidden elements extend the range
            // as well.
            reached = std::max(reached, child->documentIndex());
            if (!child->isElement()) {
                continue;
            }
            const CssComputedStylePtr style = builder.typography().compute(*child);
            if (style->hidden()) {
                continue;
            }
            const auto value = (*style)[u"float"];
            if (value && (*value == u"left" || *value == u"right")) {
                // Leaves the stored range as it was; it still describes an earlier float-free
                // subtree.
                return true;
            }
            stack.push_back(child);
        }
    }
    // Hidden subtrees are never laid out, so skipping them leaves the range sound.
    first = node.documentIndex();
    last = reached;
    return false;
}

void FloatPlacement::clear(LayoutBuilder& builder, const CssComputedStyle& style)
{
    const auto value = style[u"clear"];
    if (!value || (*value != u"both" && *value != u"left" && *value != u"right")) {
        return;
    }
    // Walks a copy, so that a change to the builder's list while the flow position moves cannot
    // invalidate the loop.
    for (const LayoutBuilder::FloatArea& area : std::vector(builder.floats())) {
        // With a left float ending at 120 and a right one at 200, "left" raises the flow to 120,
        // "right" and "both" to 200.
        if (*value == u"both" || area.isLeft == (*value == u"left")) {
            raiseTo(builder, area.rect.bottom());
        }
    }
}

void FloatPlacement::contain(LayoutBuilder& builder)
{
    for (const LayoutBuilder::FloatArea& area : std::vector(builder.floats())) {
        raiseTo(builder, area.rect.bottom());
    }
}

QCoro::Task<> FloatPlacement::place(LayoutBuilder& builder, const ReaderNode& node, CssComputedStylePtr style)
{
    const CssComputedStyle& s = *style;
    const ReaderTextStyle textStyle = builder.textStyleOf(s);
    const double em = textStyle.textStyle.fontSize.value_or(builder.settings().fontSize);
    const bool pure = pureImageContainer(node);
    // For image-only content negative left, right and top margins count as zero, so they cannot
    // pull the picture out of its place.
    const auto margin = [&](QStringView name) {
        const double value = builder.length(s[name], em);
        return pure ? std::max(0.0, value) : value;
    };
    const double marginLeft = margin(u"margin-left");
    const double marginRight = margin(u"margin-right");
    const double marginTop = margin(u"margin-top");
    const double marginBottom = builder.length(s[u"margin-bottom"], em);
    const double declared = builder.length(s[u"width"], em);
    const double paddingLeft = builder.length(s[u"padding-left"], em);
    const double paddingRight = builder.length(s[u"padding-right"], em);
    const double available = builder.width();
    // A declared width of zero or less counts as none. With 400 available, margins 10 + 10, width
    // 150 and paddings 5 + 5 the box is 160; without a width it is 380 for now and may shrink
    // below.
    double boxWidth = std::max(
        1.0, std::min(available - marginLeft - marginRight, declared > 0 ? declared + paddingLeft + paddingRight : available));

    MeasuredBlock block;
    if (isImage(node)) {
        const ReaderGraphicPtr graphic = co_await ElementGraphics::nodeGraphic(builder, node);
        if (!graphic) {
            co_return;
        }
        const QSizeF size = ElementGraphics::imageSize(builder, *graphic, s, textStyle);
        // An image's own laid-out size replaces the box width computed above.
        boxWidth = size.width();
        // The image sits at the origin, since the group made at the end carries it to its place on
        // the page.
        ReaderImageFragment::Image image{graphic,
                                         QRectF(QPointF(0, 0), size),
                                         ElementGraphics::elementRange(node),
                                         ImageBlock::ancestorLink(node),
                                         ReaderSemanticText::inlineFootnoteText(node) ? &node : nullptr,
                                         false,
                                         false,
                                         ElementGraphics::imageRadius(builder, s, textStyle, size)};
        block.fragments.push_back(std::make_shared<ReaderImageFragment>(std::move(image)));
        block.width = size.width();
        block.height = size.height();
    } else {
        block = co_await MeasuredBlock::measure(builder, node, style, boxWidth);
        // Shrinks a float without a declared width to its content. Text that needs 120 from the
        // box's left edge, plus a right padding of 10, turns a box of 380 into one of 130. The
        // content is then measured again, because the first fragments were laid out for the wider
        // box.
        if (!(declared > 0)) {
            const double fitted =
                std::min(std::max(block.declaredExtent, preferredWidth(block.fragments) + paddingRight), boxWidth);
            if (fitted > 0 && fitted < boxWidth - kTolerance) {
                block = co_await MeasuredBlock::measure(builder, node, style, fitted);
                boxWidth = fitted;
            }
        }
    }

    const double outerHeight = block.height + marginTop + marginBottom;
    const double contentHeight = builder.settings().contentHeight();
    // A float taller than a page can never fit beside anything, so it flows as a block: it records
    // no area, and the flow position moves on.
    if (builder.paginated() && outerHeight > contentHeight) {
        co_await MeasuredBlock::flow(builder, block);
        co_return;
    }
    // Comes before the search, which reads the flow position afresh from the builder on each pass.
    builder.room(outerHeight);

    auto& floats = builder.floats();
    double start = 0;
    double end = 0;
    // Each pass finds the free span between the floats at the current height, and either accepts
    // it or moves down and tries again.
    for (;;) {
        const double top = builder.pageY(builder.y());
        // Floats that end at or above this height no longer narrow anything and leave the list for
        // good.
        std::erase_if(floats, [&](const LayoutBuilder::FloatArea& area) { return area.rect.bottom() <= top; });
        start = builder.columnLeft() + builder.leftInset();
        end = start + builder.width();
        bool beside = false;
        double lowest = std::numeric_limits<double>::infinity();
        for (const LayoutBuilder::FloatArea& area : floats) {
            // A float that starts below the box's bottom edge does not get in its way.
            if (area.rect.top() >= top + block.height) {
                continue;
            }
            beside = true;
            if (area.isLeft) {
                start = std::max(start, area.rect.right());
            } else {
                end = std::min(end, area.rect.left());
            }
            // Despite the name this is the smallest bottom y, where the first of the floats ends;
            // the gap cannot widen before that.
            lowest = std::min(lowest, area.rect.bottom());
        }
        // With floats reaching 150 on the left and 300 on the right the gap is 150, so a box of
        // 140 with margins 5 + 5 just fits. With no float beside it the box is accepted at any
        // width, as moving down would gain nothing.
        if (!beside || end - start + kTolerance >= boxWidth + marginLeft + marginRight) {
            break;
        }
        const double before = builder.y();
        raiseTo(builder, lowest);
        // After the move the float may no longer fit above the column end. The test for y > 0
        // keeps a fresh column from being skipped.
        if (builder.paginated() && builder.y() > 0 && builder.y() + outerHeight > contentHeight) {
            builder.advanceColumn();
        } else if (builder.y() == before) {
            // Clamped at the column end: the areas below can never be passed here.
            if (!builder.paginated()) {
                break;
            }
            builder.advanceColumn();
        }
    }

    // A right float is set from the right end of the gap, so its margin box ends exactly there.
    const double x = s[u"float"] == QStringLiteral("left") ? start + marginLeft : end - boxWidth - marginRight;
    const double flowTop = builder.pageY(builder.y());
    // Grows the group's bounds to take in fragments that stick out of the box.
    QRectF local(0, 0, boxWidth, block.height);
    for (const auto& fragment : block.fragments) {
        local = local.united(fragment->bounds());
    }
    builder.page().fragments.push_back(
        std::make_shared<ReaderGroupFragment>(block.fragments, QPointF(x, flowTop + marginTop), local));
    // Records the margin box rather than the painted box, so that wrapped lines and later floats
    // keep the margins' distance.
    floats.push_back({QRectF(x - marginLeft, flowTop, boxWidth + marginLeft + marginRight, outerHeight),
                      s[u"float"] == QStringLiteral("left")});
}

QCoro::Task<> FloatPlacement::wideBlock(LayoutBuilder& builder, const ReaderNode& node, CssComputedStylePtr style,
                                        double declaredWidth)
{
    const MeasuredBlock measured = co_await MeasuredBlock::measure(builder, node, style, declaredWidth);
    // Content may stick out of the declared width on any side, so the scale is taken from
    // everything that is painted. `declaredWidth` has to be positive, as the extent's width is the
    // divisor below.
    QRectF extent(0, 0, declaredWidth, measured.height);
    for (const auto& fragment : measured.fragments) {
        extent = extent.united(fragment->bounds());
    }
    const double scale = builder.width() / extent.width();
    MeasuredBlock block;
    // The offset brings the extent's top left corner to the origin after scaling. With a builder
    // width of 300 and an extent from -20 to 580 the scale is 0.5 and the offset +10, so the left
    // edge lands at 0 and a height of 400 becomes 200.
    block.fragments.push_back(
        std::make_shared<ReaderGroupFragment>(measured.fragments, -extent.topLeft() * scale, std::nullopt, scale));
    block.width = builder.width();
    block.height = extent.height() * scale;
    co_await MeasuredBlock::flow(builder, block);
}

} // namespace detail
