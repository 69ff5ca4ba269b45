/*
 * Walks a document tree and lays it out as paint fragments on pages, or in one unpaginated flow.
 * render() keeps its own stack of open blocks: open() moves the shared cursor and side insets,
 * inline children gather in the block's text until flush() turns them into a paragraph, and
 * close() adds the lower padding, decoration and offsets and then restores the insets. Since the
 * cursor (y_, column_, pages_) and the insets are shared, opens and closes must pair in strict
 * reverse order. Nested builders lay out boxes of their own and return painters and graphics
 * through adopt(). A pass ends in finish(), or gives its resources back through dispose() or, in
 * batches, releaseGivenUpSome().
 */
#include "reader_core/src/layout/page_layout/layout_builder.h"

#include "platform/tarvo_error.h"
#include "reader_core/src/chinese_conversion/reader_chinese_conversion.h"
#include "reader_core/src/css/css_length.h"
#include "reader_core/src/layout/page_layout/block_transform.h"
#include "reader_core/src/layout/page_layout/box_decoration.h"
#include "reader_core/src/layout/page_layout/counted_text_fragment.h"
#include "reader_core/src/layout/page_layout/flex_layout.h"
#include "reader_core/src/layout/page_layout/float_placement.h"
#include "reader_core/src/layout/page_layout/image_block.h"
#include "reader_core/src/layout/page_layout/measured_block.h"
#include "reader_core/src/layout/page_layout/positioned_pseudo.h"
#include "reader_core/src/layout/page_layout/reader_box_fragment.h"
#include "reader_core/src/layout/page_layout/reader_group_fragment.h"
#include "reader_core/src/layout/page_layout/reader_text_fragment.h"
#include "reader_core/src/layout/page_layout/table_layout.h"
#include "reader_core/src/layout/page_layout/unit_steps.h"
#include "reader_core/src/layout/reader/reader_color.h"
#include "reader_core/src/layout/reader_assets/reader_assets.h"
#include "reader_core/src/layout/reader_text_painter/reader_text_painter.h"
#include "reader_core/src/layout/reader_text_painter/reader_text_span.h"
#include "reader_core/src/layout/reader_typography/reader_typography.h"
#include "reader_core/src/layout/txt_paragraphs/txt_paragraphs.h"
#include "reader_core/src/text/reader_semantic_text.h"
#include "reader_core/src/txt/txt_white_space.h"

#include <algorithm>
#include <cmath>

namespace detail {

namespace {

// An absent value matches no name, so callers need no separate test for an unset property. The
// comparison is exact, letter case included.
bool oneOf(const std::optional<QString>& value, std::initializer_list<const char*> names)
{
    return value && std::any_of(names.begin(), names.end(), [&](const char* name) { return *value == QLatin1String(name); });
}

// The legacy property is read only when the newer one is absent: "break-before: auto" hides a
// "page-break-before: always" on the same element.
bool forcedBreak(const CssComputedStyle& style, QStringView property, QStringView legacy)
{
    auto value = style[property];
    if (!value) {
        value = style[legacy];
    }
    return oneOf(value, {"always", "page", "left", "right"});
}

// Border-image blocks inside border-image blocks are laid out on their own only this
// deep; deeper ones stay in their parent's flow, so a book's nesting never reaches the
// call stack.
constexpr int kMaxNesting = 4;

// An absent display counts as not block. "inline-block" and "table-cell" are not in the list
// either, so such an element becomes a block only through the other tests in isBlockByStyle() or
// through a block inside it.
bool isBlockDisplay(const CssComputedStyle& style)
{
    return oneOf(style[u"display"], {"block", "list-item", "table", "table-row", "flex", "grid", "table-caption", "flow-root"});
}

} // namespace

// An open block of the walk: what its close needs, and how far its children got.
struct LayoutBuilder::Block {
    const ReaderNode* node = nullptr;
    CssComputedStylePtr style;
    ReaderTextStyle textStyle;
    double fontSize = 16;
    // The insets before this block's margins, borders and padding; close() puts them back for the
    // next sibling.
    double savedLeft = 0;
    double savedRight = 0;
    // Where the block's box begins: after its top margin, before its top border and padding.
    // close() measures the height from here and passes these values to the decoration and
    // transform steps.
    size_t startPage = 0;
    int startColumn = 0;
    double startY = 0;
    // Number of fragments already on the start page. Fragments from this index on belong to the
    // block; on later pages it owns them from index 0.
    size_t startCount = 0;
    double borderTop = 0;
    double borderBottom = 0;
    // Resolved in open(), while width() is still the parent's width, so a percentage does not
    // refer to the block's own narrower content.
    double marginBottom = 0;
    // Width between the insets once the block is open. Percentages in the vertical padding and in
    // left/right offsets resolve against it.
    double contentWidth = 0;
    bool gathers = false;  // inline gathering: children walked one by one
    bool image = false;    // an image block, placed once its box is open
    bool table = false;    // a table grid, laid out once its box is open
    bool flex = false;     // a flex container that may lay out its single child
    bool containing = false;  // opened a containing block for positioned descendants
    bool holds = false;       // its close may draw on the pages it spans (heldFrom_)
    // Left the flow: a float, or a wide block holding floats, laid out instead of opened.
    enum class Aside { none, floated, wide } aside = Aside::none;
    // Set only for a wide aside, whose width exceeds the room its parent has.
    double declaredWidth = 0;
    // Index of the child to visit next. It survives the visit to a child block, so the walk
    // resumes after that child instead of starting over.
    int nextChild = 0;
    // Inline content gathered since the last flush; it comes from the spare texts and goes back
    // there when nobody else holds it.
    std::shared_ptr<InlineText> text;
};

// One page is added at once, because the rest of the code takes pages_.size() - 1 as the current
// page and would wrap around on an empty list.
LayoutBuilder::LayoutBuilder(ReaderDocumentPtr document, ReaderLayoutSettings settings,
                             std::shared_ptr<ReaderTypography> typography, std::shared_ptr<ReaderAssets> assets,
                             ReaderLayoutCheckpoint checkpoint, bool countOnly, bool includeFootnotes, bool paginated,
                             bool verticalLr, bool vertical)
    : document_(std::move(document)), settings_(std::move(settings)), typography_(std::move(typography)),
      assets_(std::move(assets)), checkpoint_(std::move(checkpoint)), countOnly_(countOnly),
      includeFootnotes_(includeFootnotes), paginated_(paginated), verticalLr_(verticalLr), vertical_(vertical)
{
    addPage();
}

// Appends a page with the first page's background. This is also where a hand-over of finished
// pages may begin, since a new page is what makes the one before it final.
ReaderLayoutPage& LayoutBuilder::addPage()
{
    ReaderLayoutPage& added = pages_.emplace_back(settings_.viewport);
    if (pages_.size() > 1) {
        added.backgroundColor = pages_.front().backgroundColor;
        added.backgrounds = pages_.front().backgrounds;
    }
    if (finalPagesHook_ && handingOver_ == 0) {
        // The threshold doubles: after a hand-over of 8 pages the next waits for at least 16, then
        // 32. Each hand-over copies from page 0, and the doubling keeps the total copied in
        // proportion to the page count.
        if (const size_t final = finalPages(); final >= nextFinalPages_ && (!finalPagesWanted_ || finalPagesWanted_())) {
            nextFinalPages_ = final * 2;
            handingOver_ = final;
            handedPages_.reserve(final);
            stepHandOver();
        }
    }
    return pages_.back();
}

// The new checkpoint captures this builder, so the builder must stay at its address from here on.
// A nested builder made later copies the checkpoint, so its steps also advance this builder's
// hand-over.
void LayoutBuilder::setFinalPagesHook(std::function<void(LayoutBuilder&, std::vector<ReaderLayoutPage>)> hook,
                                      std::function<bool()> wanted)
{
    finalPagesHook_ = std::move(hook);
    finalPagesWanted_ = std::move(wanted);
    // Copying a thousand pages (their fragments' counts touched one by one) would hold the
    // pass for many milliseconds: the copies go on a batch at each checkpoint.
    checkpoint_ = [this, outer = std::move(checkpoint_)]() -> std::optional<QCoro::Task<>> {
        stepHandOver();
        return passCheckpoint(outer);
    };
}

// Copies the next batch and calls the hook once the copy is complete. If a step took 40 pages, a
// hand-over of 100 would need three steps: 40, 40 and 20. Without a hand-over in progress it does
// nothing.
void LayoutBuilder::stepHandOver()
{
    if (handingOver_ == 0) {
        return;
    }
    const size_t end = std::min(handingOver_, handedPages_.size() + handedPagesPerStep);
    for (size_t i = handedPages_.size(); i < end; ++i) {
        handedPages_.push_back(pages_[i]);
    }
    if (handedPages_.size() < handingOver_) {
        return;
    }
    // Reset before the hook runs, so the builder is already out of the hand-over state if the hook
    // calls back into it.
    handingOver_ = 0;
    // From now on page copies outside this builder may share its fragments. The release code
    // therefore drops painters without disposing of them once this is set.
    handedOut_ = true;
    finalPagesHook_(*this, std::exchange(handedPages_, {}));
}

// Counts the leading pages that no open block is still waiting to change. The last page is left
// out because it is still being filled. With 10 pages and a decorated block open since page index
// 4, the result is 4: pages 0 to 3.
size_t LayoutBuilder::finalPages() const
{
    size_t final = pages_.size() - 1;
    if (!heldFrom_.empty()) {
        final = std::min(final, *heldFrom_.begin());
    }
    // Positioned children are drawn when their containing block closes, so its page cannot be
    // handed out while some are waiting.
    for (const ContainingBlock& containing : containingBlocks_) {
        if (!containing.children.empty()) {
            final = std::min(final, containing.page);
        }
    }
    return final;
}

// A needless true only delays the hand-over of pages; a wrong false would let copies leave before
// close() has drawn on them.
bool LayoutBuilder::holdsPages(const ReaderNode& node, const CssComputedStyle& s, const ReaderTextStyle& textStyle) const
{
    // What close() may add to or move on the pages a block spans: its decoration, a
    // transform, a relative offset, positioned generated content. Taken wide on purpose.
    const auto set = [&](QStringView name) {
        // An explicit "none" counts the same as an unset property.
        const auto value = s[name];
        return value && *value != u"none";
    };
    // With promotion on, the background of the root or body is left to the page and holds nothing
    // here. Borders and shadows on those elements still do.
    const bool promoted = promoteRootBackground_ && (&node == &document_->root() || &node == document_->body());
    if (&node != undecorated_) {
        const auto color = s[u"background-color"];
        if (!promoted
            && (parseReaderColor(color ? std::optional<QStringView>(*color) : std::nullopt, std::nullopt)
                || !s.urls(u"background-image").isEmpty())) {
            return true;
        }
        if (!border(s, textStyle).empty() || !s.urls(u"border-image-source").isEmpty() || set(u"box-shadow")) {
            return true;
        }
    }
    if (set(u"transform") || set(u"-webkit-transform") || s[u"position"] == QStringLiteral("relative")) {
        return true;
    }
    return typography_->hasPseudoCandidates(node, QStringLiteral("before"))
        || typography_->hasPseudoCandidates(node, QStringLiteral("after"));
}

// Updates the pages that exist; those added later copy the first page, so the order of this call
// and the page breaks does not matter.
void LayoutBuilder::setPageBackground(std::optional<QColor> color, ReaderPageBackgrounds backgrounds, bool promote)
{
    for (ReaderLayoutPage& page : pages_) {
        page.backgroundColor = color;
        page.backgrounds = backgrounds;
    }
    promoteRootBackground_ = promote;
}

// A nested builder is unpaginated and lays out within boxWidth instead of the page's content
// width. It shares the parent's style memo and shaping but has its own pages, cursor and insets,
// so nothing it does moves the parent's flow. With decorate off, the node it renders first gets no
// decoration, which leaves that to the caller.
LayoutBuilder::LayoutBuilder(const LayoutBuilder& parent, double boxWidth, bool isMeasuredBlock, bool decorate)
    : LayoutBuilder(parent.document_, parent.settings_, parent.typography_, parent.assets_, parent.checkpoint_,
                    parent.countOnly_, parent.includeFootnotes_, false, parent.verticalLr_, parent.vertical_)
{
    boxWidth_ = boxWidth;
    isMeasuredBlock_ = isMeasuredBlock;
    nesting_ = parent.nesting_ + 1;
    // A table's cells and a float's measures shape the words the section shaped already.
    shaping_ = parent.shaping_;
    recentStyles_ = parent.recentStyles_;
    decorateRoot_ = decorate;
}

// Moves painters, graphics and warnings from a nested builder to this one. Marking the nested
// builder finished stops its destructor from releasing what has moved.
void LayoutBuilder::adopt(LayoutBuilder& nested, bool rest)
{
    for (auto& painter : nested.painters_) {
        if (rest) {
            painter->releaseShaping();
        }
        painters_.push_back(std::move(painter));
    }
    nested.painters_.clear();
    for (const ReaderGraphicPtr& graphic : nested.graphics_) {
        // A builder holds one retain per distinct graphic. If this builder already keeps the
        // graphic, the nested retain is surplus and is released; otherwise it passes over
        // unchanged, with no second retain.
        if (keptGraphics_.contains(graphic.get())) {
            assets_->release({graphic});
        } else {
            graphics_.append(graphic);
            keptGraphics_.insert(graphic.get());
        }
    }
    nested.graphics_.clear();
    nested.keptGraphics_.clear();
    warnings_ += nested.warnings_;
    nested.warnings_.clear();
    nested.finished_ = true;
}

// Takes over a nested builder whose layout is not used. Its fragments are stored rather than freed
// here, so that releaseGivenUpSome() can free them in batches.
void LayoutBuilder::adoptGivenUp(LayoutBuilder& nested)
{
    adopt(nested);
    for (ReaderLayoutPage& page : nested.pages_) {
        holdGivenUp(std::move(page.fragments));
    }
    nested.pages_.clear();
    holdGivenUp(std::move(nested.givenUpFragments_));
}

void LayoutBuilder::holdGivenUp(std::vector<ReaderPaintFragmentPtr>&& fragments)
{
    if (fragments.empty()) {
        return;
    }
    // Swapping covers the common first call without touching the fragments one by one. The
    // argument is left empty on this path too.
    if (givenUpFragments_.empty()) {
        givenUpFragments_.swap(fragments);
        return;
    }
    givenUpFragments_.insert(givenUpFragments_.end(), std::make_move_iterator(fragments.begin()),
                             std::make_move_iterator(fragments.end()));
    fragments.clear();
}

LayoutBuilder::~LayoutBuilder()
{
    // finish(), adopt() and releaseGivenUpSome() set finished_, because each of them takes over
    // responsibility for the painters and graphics.
    if (!finished_) {
        dispose();
    }
}

// Moves the cursor but never starts a new column. Negative amounts stop at the top. With a content
// height of 600, space(50) at 580 stops at 600, and the next room(20) then advances the column.
void LayoutBuilder::space(double amount)
{
    y_ += amount;
    y_ = std::max(y_, 0.0);
    if (paginated_) {
        y_ = std::min(y_, settings_.contentHeight());
    }
}

// Nothing happens at the top of a column. Content taller than a whole column would not fit in the
// next one either, and advancing would just leave an empty column behind.
void LayoutBuilder::room(double amount)
{
    if (paginated_ && y_ > 0 && y_ + amount > settings_.contentHeight()) {
        advanceColumn();
    }
}

// In an unpaginated flow this is a no-op, so forced breaks have no effect there. Floats are
// dropped because they narrow lines only in the column they stand in. With two columns, column 0
// moves to 1 on the same page, and column 1 moves to 0 on a new one.
void LayoutBuilder::advanceColumn()
{
    if (!paginated_) {
        return;
    }
    y_ = 0;
    floats_.clear();
    if (++column_ >= settings_.columns) {
        column_ = 0;
        addPage();
    }
}

// Depends on the insets at the moment of the call. Percentages that refer to the parent must be
// resolved before open() changes the insets.
double LayoutBuilder::width() const { return boxWidth_.value_or(settings_.contentWidth()) - leftInset_ - rightInset_; }

// With a left padding of 20, a content width of 300 and a gap of 40, column 1 starts at 20 + 340 =
// 360.
double LayoutBuilder::columnLeft() const
{
    return paginated_ ? settings_.padding.left() + column_ * (settings_.contentWidth() + settings_.columnGap) : 0;
}

// y_ counts from the top of the content area, while fragments are placed from the top of the page.
double LayoutBuilder::pageY(double flowY) const { return paginated_ ? flowY + settings_.padding.top() : flowY; }

// Absent, unresolvable and non-finite values all become 0. Callers that must tell "unset" from
// zero, such as the width handling in open(), call CssLength::resolve() themselves. Without a
// reference, percentages refer to the current width().
double LayoutBuilder::length(const std::optional<QString>& value, double fontSize, std::optional<double> reference) const
{
    const auto resolved = CssLength::resolve(value, settings_.environment(), fontSize, reference.value_or(width()));
    return resolved && std::isfinite(*resolved) ? *resolved : 0;
}

// Uses the current width() as reference, so the result can differ before and after a block's
// insets are applied.
ReaderBorder LayoutBuilder::border(const CssComputedStyle& style, const ReaderTextStyle& textStyle) const
{
    return ReaderBorder::of(style, textStyle.textStyle.color.value_or(settings_.textColor),
                            textStyle.textStyle.fontSize.value_or(settings_.fontSize), settings_.environment(), width());
}

// A picture that fails with a format error becomes a warning and a null result, so one bad image
// does not end the layout. Other exceptions pass through. The source is taken by value because the
// coroutine may outlive the caller's string.
QCoro::Task<ReaderGraphicPtr> LayoutBuilder::graphic(QString source)
{
    ReaderGraphicPtr loaded;
    try {
        loaded = co_await assets_->graphic(source);
    } catch (const FormatError& error) {
        warnings_.append(QStringLiteral("Image ") + source + QStringLiteral(": ") + error.message());
        co_return ReaderGraphicPtr();
    }
    keep(loaded);
    co_return loaded;
}

// Retains a graphic the first time it is seen and ignores repeats, so that the single release per
// graphic in dispose() balances.
void LayoutBuilder::keep(const ReaderGraphicPtr& graphic)
{
    if (graphic && !keptGraphics_.contains(graphic.get())) {
        graphics_.append(graphic);
        keptGraphics_.insert(graphic.get());
        assets_->retain({graphic});
    }
}

ReaderTextStyle LayoutBuilder::textStyleOf(const CssComputedStyle& style) const
{
    // Through the assets, a family the book brings takes its registered faces.
    return ReaderTextStyle::fromCss(style, ReaderTextStyleSettings::of(settings_), assets_.get());
}

// The memo is keyed by the address of the computed style. The entry also holds that style, which
// keeps the address from being reused for another style while the entry lives. The returned
// reference may end when a later call empties the memo, so open() copies the result into its
// block.
const ReaderTextStyle& LayoutBuilder::textStyleFor(const CssComputedStylePtr& style)
{
    // Bounded, so a section of many distinct styles keeps none of them alive for long.
    constexpr std::size_t kKnownTextStyles = 256;
    auto& known = recentStyles_->textStyles;
    if (const auto it = known.find(style.get()); it != known.end()) {
        return it->second.textStyle;
    }
    auto& shared = recentStyles_->sharedTextStyles;
    // The 257th distinct style empties both maps before it is added; blocks already open keep
    // their own copies.
    if (known.size() >= kKnownTextStyles) {
        known.clear();
        shared.clear();
    }
    ReaderTextStyle made = textStyleOf(*style);
    // Computed styles that differ only outside the text properties lead to the same TextStyle
    // object here.
    std::shared_ptr<const TextStyle>& alike = shared[made.textStyle];
    if (!alike) {
        alike = std::make_shared<const TextStyle>(made.textStyle);
    }
    made.sharedTextStyle = alike;
    return known.emplace(style.get(), RecentStyles::KnownTextStyle{style, std::move(made)}).first->second.textStyle;
}

// Remembers just the last border, which helps when siblings share a style. Text colour, font size
// and reference width belong to the key because border() reads them besides the style. The
// reference is overwritten by the next call with other values, so take what you need at once.
const ReaderBorder& LayoutBuilder::recentBorder(const CssComputedStylePtr& style, const ReaderTextStyle& textStyle)
{
    RecentStyles::BorderEntry& entry = recentStyles_->border;
    const QColor color = textStyle.textStyle.color.value_or(settings_.textColor);
    const double fontSize = textStyle.textStyle.fontSize.value_or(settings_.fontSize);
    const double reference = width();
    if (entry.style != style || entry.color != color || entry.fontSize != fontSize || entry.reference != reference) {
        entry.border = border(*style, textStyle);
        entry.style = style;
        entry.color = color;
        entry.fontSize = fontSize;
        entry.reference = reference;
    }
    return entry.border;
}

bool LayoutBuilder::skipsFootnote(const ReaderNode& node) const
{
    return !includeFootnotes_ && ReaderSemanticText::isFootnote(node);
}

// Starts a block, or returns nothing when the node needs no entry on the stack: text, a skipped
// line or footnote, a hidden element, or a positioned element queued for later. An aside comes
// back with cursor and insets untouched and must not reach close().
std::optional<LayoutBuilder::Block> LayoutBuilder::open(const ReaderNode& node, CssComputedStylePtr computed)
{
    if (node.isText()) {
        return std::nullopt;
    }
    if (settings_.reflowParagraphs && typography_->txtParagraphs().continuations().contains(&node)) {
        return std::nullopt;
    }
    if (skipsFootnote(node)) {
        return std::nullopt;
    }
    const CssComputedStylePtr style = computed ? computed : typography_->compute(node);
    if (style->hidden()) {
        return std::nullopt;
    }
    const CssComputedStyle& s = *style;
    // The root of a measured builder is exempt from the tests below. It is being laid out because
    // it was set aside, and setting it aside again would repeat that without end.
    const bool isolated = &node == isolated_;
    if (!isolated && mayNest()) {
        // The element waits at the innermost containing block and is placed when that block
        // closes, once its height is known. "fixed" is handled exactly like "absolute".
        if (oneOf(s[u"position"], {"absolute", "fixed"}) && !containingBlocks_.empty()) {
            containingBlocks_.back().children.push_back({&node, style});
            return std::nullopt;
        }
        if (oneOf(s[u"float"], {"left", "right"})) {
            Block aside;
            aside.text = takeText();
            aside.node = &node;
            aside.style = style;
            aside.aside = Block::Aside::floated;
            return aside;
        }
    }
    Block block;
    block.text = takeText();
    block.node = &node;
    block.style = style;
    block.textStyle = textStyleFor(style);
    const double em = block.textStyle.textStyle.fontSize.value_or(settings_.fontSize);
    block.fontSize = em;
    const QStringView local = node.localName();
    const bool rootBox = local == u"html" || local == u"body";

    if (!isolated && !rootBox && mayNest()) {
        // A block wider than the room left is set aside only if it contains a float; otherwise it
        // is opened normally and narrowed to the available width.
        const double declared = length(s[u"width"], em);
        if (declared > width() && FloatPlacement::containsFloat(*this, node)) {
            block.aside = Block::Aside::wide;
            block.declaredWidth = declared;
            return block;
        }
    }
    // At the top of a column a break would leave an empty column, so it is skipped there.
    if (forcedBreak(s, u"break-before", u"page-break-before") && y_ > 0) {
        advanceColumn();
    }
    // html and body get no margins, side padding or border widths here; their vertical padding is
    // still applied further down.
    const double marginTop = rootBox ? 0 : length(s[u"margin-top"], em);
    block.marginBottom = rootBox ? 0 : length(s[u"margin-bottom"], em);
    // Margins add up instead of collapsing: 10 below one block and 20 above the next leave 30. The
    // clear property is applied after the margin.
    space(marginTop);
    FloatPlacement::clear(*this, s);

    block.savedLeft = leftInset_;
    block.savedRight = rightInset_;
    if (!rootBox) {
        const double available = width();
        double marginLeft = length(s[u"margin-left"], em, available);
        double marginRight = length(s[u"margin-right"], em, available);
        const auto position = s[u"position"];
        const bool isStatic = !position || *position == u"static";
        const auto noTransform = [&](QStringView property) {
            const auto value = s[property];
            return !value || *value == u"none";
        };
        // A block in normal flow cannot be pulled past the edge of the column: at an inset of 10,
        // a left margin of -30 becomes -10 and the block starts at 0. Positioned and transformed
        // blocks keep their negative margins.
        if (isStatic && noTransform(u"transform") && noTransform(u"-webkit-transform")) {
            marginLeft = std::max(marginLeft, -leftInset_);
            marginRight = std::max(marginRight, -rightInset_);
        }
        const double paddingLeft = length(s[u"padding-left"], em, available);
        const double paddingRight = length(s[u"padding-right"], em, available);
        // Must be read before the insets change, because the border is resolved against width().
        const QMarginsF borders = recentBorder(style, block.textStyle).widths();
        const double borderLeft = borders.left();
        const double borderRight = borders.right();
        block.borderTop = borders.top();
        block.borderBottom = borders.bottom();
        leftInset_ += marginLeft + paddingLeft + borderLeft;
        rightInset_ += marginRight + paddingRight + borderRight;

        // The lower limit is applied last and wins: width 500 with max-width 300 and min-width 400
        // gives 400. Without a declared width, either limit works on the width that is left.
        std::optional<double> content = CssLength::resolve(s[u"width"], settings_.environment(), em, available);
        if (content && !std::isfinite(*content)) {
            content.reset();
        }
        if (const auto maxWidth = CssLength::resolve(s[u"max-width"], settings_.environment(), em, available)) {
            content = std::min(content.value_or(width()), *maxWidth);
        }
        const double minWidth = length(s[u"min-width"], em, available);
        if (minWidth > 0) {
            content = std::max(content.value_or(width()), minWidth);
        }
        // A zero width is treated as not set. Images and drawings are skipped, as their block is
        // sized by ImageBlock::place().
        if (content && *content > 0 && local != u"img" && local != u"svg") {
            const double declared = length(s[u"width"], em, available);
            // Records how far right a fixed width wants to reach. Percentages are excluded because
            // they follow the width available and say nothing about the width needed. A positive
            // result also proves that the width property is present, so it can be dereferenced.
            if (declared > 0 && !s[u"width"]->contains(u'%')) {
                declaredExtent_ = std::max(declaredExtent_, leftInset_ + *content + paddingRight + borderRight + marginRight);
            }
            // Spreads the unused width. With 400 available and a content width of 300, two auto
            // margins put 50 on each side, an auto left margin alone puts 100 on the left, and
            // otherwise the 100 go to the right. Content wider than the room gives 0, so the block
            // keeps the available width.
            double extra = std::max(0.0, width() - *content);
            if (s[u"margin-left"] == QStringLiteral("auto")) {
                const double shift = s[u"margin-right"] == QStringLiteral("auto") ? extra / 2 : extra;
                leftInset_ += shift;
                extra -= shift;
            }
            rightInset_ += extra;
        }
        // Less than one em leaves no room for a character, so the block falls back to its parent's
        // insets and loses its own side margins and padding. With a font size of 16, a width of 12
        // triggers this. Measured blocks may stay that narrow.
        if (width() < em && !isMeasuredBlock_) {
            warnings_.append(QStringLiteral("Narrow CSS block expanded: ") + node.name());
            leftInset_ = block.savedLeft;
            rightInset_ = block.savedRight;
        }
    }
    // Recorded after the margin and before the top padding, so that the stored start is the top of
    // the border box.
    block.contentWidth = width();
    block.startPage = pages_.size() - 1;
    block.startColumn = column_;
    block.startY = y_;
    block.startCount = page().fragments.size();
    // Pairs with the erase in close(), which looks the entry up by startPage; that field must not
    // change while the block is open.
    if (paginated_ && finalPagesHook_ && holdsPages(node, s, block.textStyle)) {
        block.holds = true;
        heldFrom_.insert(block.startPage);
    }
    // The first block opened gets a containing block whatever its position, so positioned
    // descendants have a place to wait. The origin lies above the block's top padding, and the
    // width is that of its content.
    if (oneOf(s[u"position"], {"relative", "absolute"}) || local == u"body" || containingBlocks_.empty()) {
        containingBlocks_.push_back({{}, pages_.size() - 1, columnLeft() + leftInset_, pageY(y_), width()});
        block.containing = true;
    }
    space(length(s[u"padding-top"], em, block.contentWidth) + block.borderTop);

    // open() is not a coroutine, so images, tables and flex containers are only flagged here.
    // render() lays them out once the block is on the stack. A rule needs no waiting and is drawn
    // at once.
    if (local == u"img" || local == u"svg") {
        block.image = true;
    } else if ((local == u"table" || s[u"display"] == QStringLiteral("table")) && mayNest()) {
        block.table = true;
    } else if (local == u"hr") {
        hr(block);
    } else {
        block.flex = s[u"display"] == QStringLiteral("flex") && mayNest();
        block.gathers = true;
        if (s[u"display"] == QStringLiteral("list-item")) {
            openListItem(node, s, block.textStyle);
        }
    }
    return block;
}

// The counter advances even when the item shows no marker, so a hidden marker in the middle of a
// numbered list still uses up its number. Only one marker waits at a time: a nested item replaces
// one that has not been used.
void LayoutBuilder::openListItem(const ReaderNode& node, const CssComputedStyle& style, const ReaderTextStyle& textStyle)
{
    const int number = listCounters_.next(node);
    const QString type = style[u"list-style-type"].value_or(QStringLiteral("disc"));
    const QString text = listMarkerText(type, number);
    if (text.isEmpty()) {
        marker_.reset();
        return;
    }
    // The position is not inherited by the cascade: an item takes its list's.
    std::optional<QString> position = style[u"list-style-position"];
    if (!position && node.parent() && node.parent()->isElement()) {
        position = (*typography_->compute(*node.parent()))[u"list-style-position"];
    }
    marker_ = ListMarker{text, textStyle, &node, nullptr, position != QStringLiteral("inside")};
}

// Puts the waiting marker in front of the first text gathered after the item opened, which may
// belong to a descendant. Both ends sit at the start of the item, so the marker covers no source
// text. The holder records who took it and stops a second block from adding it again.
void LayoutBuilder::addListMarker(InlineText& text, const ReaderNode& holder)
{
    if (!marker_ || marker_->holder) {
        return;
    }
    const SourcePoint point(marker_->item, 0);
    text.add(marker_->text, point, point, marker_->style.textStyle, std::nullopt, marker_->style.stroke);
    marker_->holder = &holder;
}

// A rule with border or background properties gets no height here, because its decoration is drawn
// in close(). A plain one becomes a line one unit high in the text colour.
void LayoutBuilder::hr(const Block& block)
{
    bool decorated = false;
    block.style->values().forEach([&](const QString& name, const CssValuePtr&) {
        decorated = decorated || name.startsWith(QLatin1String("border")) || name.startsWith(QLatin1String("background"));
    });
    const double height = decorated ? 0 : 1;
    room(height);
    if (height == 1) {
        ReaderBoxFragment::Box box;
        box.bounds = QRectF(columnLeft() + leftInset_, pageY(y_), width(), 1);
        box.backgroundColor = block.textStyle.textStyle.color.value_or(settings_.textColor);
        page().fragments.push_back(std::make_shared<ReaderBoxFragment>(box));
    }
    space(height);
}

// The order of the steps matters. Minimum height and lower padding come first, so the decoration
// covers the full box; a relative offset comes last, so it shifts decoration and positioned
// content along with the text. The block is a reference into the stack of render() and must stay
// there until this completes.
QCoro::Task<> LayoutBuilder::close(Block& block)
{
    const CssComputedStyle& s = *block.style;
    if (!paginated_ && (block.node == isolated_ || s[u"display"] == QStringLiteral("flow-root"))) {
        FloatPlacement::contain(*this);
    }
    // A declared height acts as a minimum, so taller content is not cut off. Percentages refer to
    // the content height of the page.
    const double minimum = std::max(length(s[u"min-height"], block.fontSize, settings_.contentHeight()),
                                    length(s[u"height"], block.fontSize, settings_.contentHeight()));
    // Applies only while the block is still in the column where it began, since y_ and startY
    // cannot be compared across columns. With height 100, startY 40, top border 2 and y_ 90, 48
    // are used and 52 are added. The top padding counts as used.
    if (pages_.size() - 1 == block.startPage && column_ == block.startColumn
        && minimum > y_ - block.startY - block.borderTop) {
        space(minimum - (y_ - block.startY - block.borderTop));
    }
    space(length(s[u"padding-bottom"], block.fontSize, block.contentWidth) + block.borderBottom);
    if (block.node != undecorated_) {
        const bool promoted = promoteRootBackground_
            && (block.node == &document_->root() || block.node == document_->body());
        if (std::optional<BoxDecoration::Styled> styled = BoxDecoration::styled(*this, s, block.textStyle, promoted)) {
            co_await BoxDecoration::decorate(*this, *block.node, block.style, std::move(*styled), block.startPage,
                                             block.startColumn, block.startY, block.startCount);
        }
    }
    if (block.containing) {
        // The last entry is this block's own, because inner blocks have already closed and removed
        // theirs. It leaves the list before its children are placed.
        const ContainingBlock containing = std::move(containingBlocks_.back());
        containingBlocks_.pop_back();
        // A block that ended in a later column can have y_ above its start, for example 80 after
        // starting at 500; the height is then 0 instead of negative.
        co_await ContainingBlock::place(*this, containing, std::max(0.0, y_ - block.startY));
    }
    PositionedPseudo::place(*this, *block.node, block.textStyle, block.startPage, block.startColumn, block.startY);
    BlockTransform::apply(*this, s, block.textStyle, block.startPage, block.startColumn, block.startCount, block.startY);

    if (s[u"position"] == QStringLiteral("relative")) {
        // left wins over right and top over bottom. The opposite side counts negatively: "right:
        // 10px" shifts by -10.
        const double dx = s[u"left"] ? length(s[u"left"], block.fontSize, block.contentWidth)
                                     : -length(s[u"right"], block.fontSize, block.contentWidth);
        const double dy = s[u"top"] ? length(s[u"top"], block.fontSize, settings_.contentHeight())
                                    : -length(s[u"bottom"], block.fontSize, settings_.contentHeight());
        if (dx != 0 || dy != 0) {
            // Wraps the block's fragments in a shifted group on each page it reaches. The cursor
            // does not move, so following content stays where it would be without the offset.
            for (size_t i = block.startPage; i < pages_.size(); ++i) {
                auto& fragments = pages_[i].fragments;
                // Limited to the size of the list, which keeps the iterators below in range if an
                // earlier step left fewer fragments than startCount.
                const size_t from = i == block.startPage ? std::min(block.startCount, fragments.size()) : 0;
                if (from == fragments.size()) {
                    continue;
                }
                std::vector<ReaderPaintFragmentPtr> moved(fragments.begin() + qsizetype(from), fragments.end());
                fragments.resize(from);
                fragments.push_back(std::make_shared<ReaderGroupFragment>(std::move(moved), QPointF(dx, dy)));
            }
        }
    }
    leftInset_ = block.savedLeft;
    rightInset_ = block.savedRight;
    // One entry is erased by iterator, so another open block that starts on the same page keeps
    // its own. It happens before the break below, so the page added there can already count these
    // pages as final.
    if (block.holds) {
        heldFrom_.erase(heldFrom_.find(block.startPage));
        block.holds = false;
    }
    space(block.marginBottom);
    if (forcedBreak(s, u"break-after", u"page-break-after") && y_ > 0) {
        advanceColumn();
    }
}

// Says whether a child interrupts the inline text and goes through open(). A br stays inline
// whatever its style. Floats and positioned elements count as blocks because open() is where they
// are set aside or queued.
bool LayoutBuilder::isBlockByStyle(const ReaderNode& child, const CssComputedStyle& style)
{
    if (child.localName() == u"br") {
        return false;
    }
    return isBlockDisplay(style) || child.localName() == u"table" || oneOf(style[u"float"], {"left", "right"})
        || oneOf(style[u"position"], {"absolute", "fixed"});
}

// A cheap look at the direct children, which spares most inline elements the deeper search in
// containsBlock().
bool LayoutBuilder::holdsElements(const ReaderNode& element)
{
    for (int i = 0; i < element.childCount(); ++i) {
        if (element.child(i)->isElement()) {
            return true;
        }
    }
    return false;
}

QString LayoutBuilder::shownText(const ReaderNode& text) const
{
    // One code unit for one: the source map of the book's text still holds.
    return ReaderChineseConversion::convert(text.text(), settings_.chineseConversion);
}

// Joins the lines of one paragraph into the block's text, each trimmed of white space. A space
// goes between two lines only if both sides of the join pass the Latin test, so other scripts run
// on without a gap. Each line is expected to have its text node as first child.
QCoro::Task<> LayoutBuilder::addTxtParagraph(Block& block, QList<const ReaderNode*> lines)
{
    // A paragraph of many lines, or of long ones, joins them a stretch per step.
    UnitSteps steps(checkpoint_);
    InlineText& text = *block.text;
    const auto kept = [](char16_t c) { return !isTxtWhiteSpace(c); };
    // A view of the written text, not of the converted one, which lives for a single turn of the
    // loop.
    QStringView previous;
    for (const ReaderNode* line : lines) {
        const ReaderNode* node = line->child(0);
        const QString& written = node->text();
        const std::pair<int, int> bounds = co_await keptStretchInSteps(steps, written, kept);
        const QStringView trimmed = QStringView(written).sliced(bounds.first, bounds.second - bounds.first);
        if (text.length() > 0 && TxtParagraphs::latinEnd(previous) && TxtParagraphs::latinStart(trimmed)) {
            // The added space has no character of its own in the source, so it spans from the end
            // of the text so far to the start of the new line.
            text.add(u" ", text.ends(text.length() - 1), SourcePoint(node, 0), block.textStyle.textStyle, std::nullopt,
                     block.textStyle.stroke);
        }
        // Trimmed as shown, in pieces: unit for unit the line as one node.
        const QString shown = shownText(*node);
        std::pair<int, int> shownBounds = bounds;
        // The same buffer means that nothing was converted, so the bounds already found can be
        // reused without scanning again.
        if (shown.constData() != written.constData()) {
            shownBounds = co_await keptStretchInSteps(steps, shown, kept);
        }
        for (int at = shownBounds.first; at < shownBounds.second;) {
            if (auto wait = steps.ask()) {
                co_await std::move(*wait);
            }
            const int end = steps.take(shown, at, shownBounds.second);
            text.node(*node, block.textStyle, std::nullopt, shown, false, at, end);
            at = end;
        }
        // A blank line leaves the previous text in place, so the next join is judged by the last
        // line that had any.
        if (!trimmed.isEmpty()) {
            previous = trimmed;
        }
    }
}

// Reuses a returned text if one is left. Those in the store have been emptied, so a caller gets an
// empty text either way.
std::shared_ptr<InlineText> LayoutBuilder::takeText()
{
    if (spareTextCount_ == 0) {
        return InlineText::create();
    }
    return std::move(spareTexts_[--spareTextCount_]);
}

// Beyond the store's fixed size, texts are simply freed.
void LayoutBuilder::giveBackText(std::shared_ptr<InlineText> text)
{
    // Held elsewhere (a laid out line keeps its text), it stays as it is.
    if (text && text.use_count() == 1 && spareTextCount_ < spareTexts_.size()) {
        text->emptyKeepingRoom();
        spareTexts_[spareTextCount_++] = std::move(text);
    }
}

// Lays out the gathered text as one paragraph, or does nothing if it is empty. The block gets a
// fresh text before the wait, so its text pointer is never null while the paragraph is laid out.
QCoro::Task<> LayoutBuilder::flush(Block& block)
{
    if (block.text->length() > 0) {
        std::shared_ptr<InlineText> text = std::move(block.text);
        block.text = takeText();
        co_await paragraph(text, block.textStyle, *block.node);
        giveBackText(std::move(text));
    }
}

// The link a child of a block inherits: the nearest "a" at or above it.
std::optional<QString> LayoutBuilder::linkOf(const ReaderNode& child) const
{
    for (const ReaderNode* a = &child; a; a = a->parent()) {
        if (a->isElement() && a->localName() == u"a") {
            // An "a" without an href ends the search too, so a link further out is not used in its
            // place.
            return a->attribute(u"href");
        }
    }
    return std::nullopt;
}

// Each turn works on the block on top of the stack: it either descends into a child block or
// finishes and closes the top one. Nesting in the book therefore grows this stack instead of the
// call stack. A passed style is used for the first node; children are computed as they are
// reached.
QCoro::Task<> LayoutBuilder::render(const ReaderNode& node, CssComputedStylePtr computed)
{
    std::deque<Block> stack;
    if (auto wait = passCheckpoint(checkpoint_)) {
        co_await std::move(*wait);
    }
    // Set by the first call on this builder and kept afterwards, so a render() call made while
    // another is running does not change which node is the root.
    if (!decorateRoot_ && !undecorated_) {
        undecorated_ = &node;
    }
    if (isMeasuredBlock_ && !isolated_) {
        isolated_ = &node;
    }
    if (auto first = open(node, computed)) {
        stack.push_back(std::move(*first));
    }
    while (!stack.empty()) {
        Block& block = stack.back();
        const ReaderNode& element = *block.node;
        // Taken off the stack before it is laid out, since it was never opened and must not be
        // closed. The element refers to the document node, so it stays valid after the pop.
        if (block.aside != Block::Aside::none) {
            const Block aside = std::move(block);
            stack.pop_back();
            if (aside.aside == Block::Aside::floated) {
                co_await FloatPlacement::place(*this, element, aside.style);
            } else {
                co_await FloatPlacement::wideBlock(*this, element, aside.style, aside.declaredWidth);
            }
            continue;
        }
        if (block.image) {
            block.image = false;
            co_await ImageBlock::place(*this, element, block.style);
        }
        if (block.table) {
            block.table = false;
            co_await TableLayout::layout(*this, element, block.style);
        }
        if (block.flex) {
            block.flex = false;
            // On success the only child has been laid out already and gathering is turned off.
            // Otherwise the container is walked like an ordinary block.
            if (co_await FlexLayout::singleChild(*this, element, block.style)) {
                block.gathers = false;
            }
        }
        // An index of 0 means the first visit. When the walk returns from a child block the index
        // has moved on, so marker and generated text are not added twice.
        if (block.gathers && block.nextChild == 0) {
            addListMarker(*block.text, element);
            generated(*block.text, element, QStringLiteral("before"));
        }
        if (block.gathers && block.nextChild == 0 && settings_.reflowParagraphs) {
            const auto& paragraphs = typography_->txtParagraphs().paragraphs();
            if (const auto it = paragraphs.constFind(&element); it != paragraphs.constEnd()) {
                co_await addTxtParagraph(block, *it);
                // The paragraph has taken in the lines, so the element's own children are skipped;
                // otherwise its text would appear twice.
                block.nextChild = element.childCount();
            }
        }
        bool descended = false;
        while (block.gathers && block.nextChild < element.childCount()) {
            // The index advances before the child is handled, which lets the walk continue with
            // the next sibling after a descent.
            const ReaderNode& child = *element.child(block.nextChild++);
            if (child.isElement()) {
                const CssComputedStylePtr childStyle = typography_->compute(child);
                if (childStyle->hidden() || skipsFootnote(child)) {
                    continue;
                }
                bool blockChild = isBlockByStyle(child, *childStyle);
                // An inline child holding a block is laid out as one; most hold text only.
                if (!blockChild && child.localName() != u"br" && holdsElements(child)) {
                    blockChild = co_await containsBlock(child);
                }
                if (blockChild) {
                    if (marker_ && marker_->holder == &element && block.text->length() == marker_->text.size()) {
                        // Nothing but the marker yet: it goes on to the child's first line.
                        block.text = InlineText::create();
                        // With no holder, the marker is free again, and addListMarker() gives it
                        // to the next block that starts gathering. For an item that holds a
                        // paragraph, this puts the marker on the paragraph's first line.
                        marker_->holder = nullptr;
                    }
                    // Text before the child must be on the page before the child opens, or the
                    // reading order would change.
                    if (block.text->length() > 0) {
                        co_await flush(block);
                    }
                    if (auto wait = passCheckpoint(checkpoint_)) {
                        co_await std::move(*wait);
                    }
                    if (paginated_ && nesting_ < kMaxNesting && !childStyle->urls(u"border-image-source").isEmpty()) {
                        co_await MeasuredBlock::borderImageBlock(*this, child, childStyle);
                        continue;
                    }
                    // The block is pushed and the loop left at once; the parent continues in a
                    // later turn, after the child has closed. If nothing was opened, the next
                    // sibling follows directly.
                    if (auto opened = open(child)) {
                        stack.push_back(std::move(*opened));
                        descended = true;
                        break;
                    }
                    continue;
                }
            }
            // A paragraph may hold any number of inline children: a step each.
            if (auto wait = passCheckpoint(checkpoint_)) {
                co_await std::move(*wait);
            }
            // A short text child joins here: the inline walk's frame is kilobytes, its text a few words.
            if (!child.isText() || !shortText(*block.text, child, block.style, linkOf(element), shownText(child))) {
                co_await inlineNode(block.text, child, block.style, linkOf(element));
            }
        }
        if (descended) {
            continue;
        }
        if (block.gathers) {
            generated(*block.text, element, QStringLiteral("after"));
        }
        if (block.text->length() > 0) {
            co_await flush(block);
        }
        if (marker_ && marker_->item == &element) {
            marker_.reset();  // an item without a line of text shows no marker
        }
        // A step per close: the end of a section closes all its open blocks in a row.
        if (auto wait = passCheckpoint(checkpoint_)) {
            co_await std::move(*wait);
        }
        co_await close(block);
        giveBackText(std::move(block.text));
        stack.pop_back();
    }
}

QCoro::Task<> LayoutBuilder::renderWithin(const ReaderNode& node)
{
    ++reentered_;
    co_await render(node);
    --reentered_;
}

// Drops empty pages at the end but keeps the first, so even an empty document has a page. Empty
// pages in the middle stay.
void LayoutBuilder::trim()
{
    while (pages_.size() >= 2 && !pages_.back().hasContent()) {
        pages_.pop_back();
    }
}

// Hands pages, painters and retained graphics to the layout. After this the builder is spent:
// finished_ keeps its destructor from releasing what the layout now uses. Style sheet errors come
// before the warnings of the pass.
std::shared_ptr<ReaderLayout> LayoutBuilder::finish(QString writingMode, std::optional<ReaderLayoutSettings> settings)
{
    trim();
    finished_ = true;
    QStringList warnings = typography_->styleSheetErrors();
    warnings += warnings_;
    return std::make_shared<ReaderLayout>(document_, settings ? std::move(*settings) : settings_, std::move(pages_),
                                          std::move(painters_), graphics_, assets_, warnings, std::move(writingMode));
}

// Wraps copied pages while the pass goes on. Its lists of painters and graphics are empty because
// the builder still owns those, so dropping this layout does not release them.
std::shared_ptr<ReaderLayout> LayoutBuilder::partialLayout(std::vector<ReaderLayoutPage> pages, QString writingMode,
                                                          ReaderLayoutSettings settings) const
{
    auto layout = std::make_shared<ReaderLayout>(document_, std::move(settings), std::move(pages),
                                                 std::vector<std::shared_ptr<ReaderTextPainter>>{}, QList<ReaderGraphicPtr>{},
                                                 assets_, QStringList{}, std::move(writingMode));
    layout->markPartial();
    return layout;
}

namespace {
// Running total of the units spent by the two release methods on this thread.
thread_local quint64 releaseUnitCount = 0;
}

quint64 builderReleaseUnits()
{
    return releaseUnitCount;
}

// Frees memo entries and list counters up to a budget, and returns true if the budget was used up.
bool LayoutBuilder::releaseSome(size_t units)
{
    size_t spent = 0;
    // Nested builders share the memo: it goes only once this pass alone holds it.
    if (recentStyles_.use_count() == 1) {
        auto& known = recentStyles_->textStyles;
        // An entry goes only if its full cost still fits. At a cost of 4 and a budget of 10, two
        // entries are erased for 8 units and the third waits.
        while (!known.empty() && spent + kStyleReleaseUnits <= units) {
            known.erase(known.begin());
            spent += kStyleReleaseUnits;
        }
        auto& shared = recentStyles_->sharedTextStyles;
        // QHash's begin() walks the emptied buckets before it: one walk a batch, not an entry.
        for (auto it = shared.begin(); known.empty() && it != shared.end() && spent < units; ++spent) {
            it = shared.erase(it);
        }
    }
    // The test avoids an unsigned wrap-around, which would turn an overspent budget into a huge
    // one.
    spent += listCounters_.forgetSome(units > spent ? units - spent : 0);
    releaseUnitCount += spent;
    return spent >= units;
}

// Frees a builder step by step: graphics, painters, stored fragments, pages and last the memo. A
// true result asks for another call. The first call on an unfinished pass marks it finished, so
// the destructor will no longer release its graphics; keep calling until the result is false.
bool LayoutBuilder::releaseGivenUpSome(size_t units)
{
    size_t spent = 0;
    if (!finished_) {
        finished_ = true;
        givenUp_ = true;
        keptGraphics_.clear();
        // Copies being handed over may be the last holders of their fragments.
        std::move(handedPages_.begin(), handedPages_.end(), std::back_inserter(pages_));
        handedPages_.clear();
    }
    // A finished pass's graphics are its layout's.
    while (givenUp_ && !graphics_.isEmpty() && spent < units) {
        // Takes from the end, so the rest need not move. With 50 graphics and 20 units, 20 are
        // released and 30 remain for later calls.
        const qsizetype given = std::min(graphics_.size(), qsizetype(units - spent));
        if (assets_) {
            assets_->release(graphics_.mid(graphics_.size() - given));
        }
        graphics_.resize(graphics_.size() - given);
        spent += size_t(given);
    }
    // Painters go before fragments and pages: the loops below do not start until this list is
    // empty. They are disposed of explicitly only if no page copies were handed out.
    while (!painters_.empty() && spent + kPainterReleaseUnits <= units) {
        if (!handedOut_) {
            painters_.back()->dispose();
        }
        painters_.pop_back();
        spent += kPainterReleaseUnits;
    }
    while (painters_.empty() && !givenUpFragments_.empty() && spent < units) {
        const size_t freed = std::min(givenUpFragments_.size(), units - spent);
        givenUpFragments_.resize(givenUpFragments_.size() - freed);
        spent += freed;
    }
    while (painters_.empty() && !pages_.empty() && spent < units) {
        std::vector<ReaderPaintFragmentPtr>& fragments = pages_.back().fragments;
        const size_t freed = std::min(fragments.size(), units - spent);
        fragments.resize(fragments.size() - freed);
        // An empty page still costs one unit, so a long run of blank pages cannot exceed the
        // budget. A page with fragments left stays for the next call.
        spent += std::max<size_t>(freed, 1);
        if (fragments.empty()) {
            pages_.pop_back();
        }
    }
    releaseUnitCount += spent;
    // Reports more work if something is left or the budget is gone. Beyond this test at least one
    // unit remains for the memo.
    if ((givenUp_ && !graphics_.isEmpty()) || !painters_.empty() || !givenUpFragments_.empty() || !pages_.empty()
        || spent >= units) {
        return true;
    }
    return releaseSome(units - spent);
}

// Releases painters and graphics at once, for a pass that ends without finish(). Clearing the
// lists afterwards makes a second call harmless.
void LayoutBuilder::dispose()
{
    for (const auto& painter : painters_) {
        if (!handedOut_) {
            painter->dispose();
        }
    }
    painters_.clear();
    if (assets_ && !graphics_.isEmpty()) {
        assets_->release(graphics_);
    }
    graphics_.clear();
    keptGraphics_.clear();
}

} // namespace detail
