// Inline content of a block: text nodes, line breaks, images, ruby, superscripts and
// subscripts, inline boxes and generated content, gathered into one inline text.

#include "reader_core/src/layout/page_layout/layout_builder.h"

#include "platform/tarvo_error.h"
#include "reader_core/src/css/css_length.h"
#include "reader_core/src/css/css_resource.h"
#include "reader_core/src/css/css_words.h"
#include "reader_core/src/css/reader_style_sheet.h"
#include "reader_core/src/layout/page_layout/unit_steps.h"
#include "reader_core/src/layout/reader/reader_color.h"
#include "reader_core/src/layout/reader_assets/reader_assets.h"
#include "reader_core/src/layout/reader_text_painter/reader_text_span.h"
#include "reader_core/src/layout/reader_text_rule/reader_rule_text.h"
#include "reader_core/src/layout/reader_text_rule/reader_text_rule_worker.h"
#include "reader_core/src/layout/reader_typography/reader_typography.h"
#include "reader_core/src/text/reader_semantic_text.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace detail {

namespace {

const QString epubOpsNamespace = QStringLiteral("http://www.idpf.org/2007/ops");

// Asked of every link's class and role: read in place, never split into copies.
bool hasWord(const std::optional<QString>& attribute, QStringView word)
{
    // A missing attribute holds no word, the same answer as an empty or blank one, so callers can
    // pass an attribute straight in without asking whether it exists.
    if (!attribute) {
        return false;
    }
    const QStringView value(*attribute);
    for (qsizetype i = 0; i < value.size();) {
        if (value[i].isSpace()) {
            ++i;
            continue;
        }
        // Whole words are compared, case included. Asking "noteref footnote" for "footnote" first
        // takes characters 0 to 7, which differ, skips the space at 7, then takes 8 to 16 and
        // matches; "footnotes" would not match, since the word runs on to the next space or the
        // end.
        qsizetype end = i;
        while (end < value.size() && !value[end].isSpace()) {
            ++end;
        }
        if (value.sliced(i, end - i) == word) {
            return true;
        }
        i = end;
    }
    return false;
}

// The attribute bound to the namespace wins; the literal prefixed name is the fallback for an
// element on which the namespace lookup finds nothing.
std::optional<QString> epubType(const ReaderNode& element)
{
    if (auto value = element.attributeInNamespace(epubOpsNamespace, u"type")) {
        return value;
    }
    return element.attribute(u"epub:type");
}

bool isBlockDisplay(const std::optional<QString>& display)
{
    static const QStringList blocks = {QStringLiteral("block"),       QStringLiteral("list-item"),
                                       QStringLiteral("table"),       QStringLiteral("table-row"),
                                       QStringLiteral("flex"),        QStringLiteral("grid"),
                                       QStringLiteral("table-caption"), QStringLiteral("flow-root")};
    return display && blocks.contains(*display);
}

// Ruby text as the element's white-space rule shows it.
QString normalized(const QString& text, const ReaderTextStyle& ts)
{
    // The order of the two tests matters: preserved spaces leave the text as it stands, and
    // preserved line breaks alone still collapse tabs, carriage returns and spaces but keep line
    // feeds and trim nothing.
    if (ts.preserveSpaces) {
        return text;
    }
    static const QRegularExpression keepLines(QStringLiteral("[\\t\\r ]+"));
    static const QRegularExpression all(QStringLiteral("[\\t\\r\\n ]+"));
    if (ts.preserveLineBreaks) {
        return QString(text).replace(keepLines, QStringLiteral(" "));
    }
    // After this replacement at most one blank is left at each end, and the loops below take it
    // off: a text of blank, "a", line feed, tab, "b" becomes "a b". Other space characters, such
    // as an ideographic space, are not in the pattern and stay.
    QString out = QString(text).replace(all, QStringLiteral(" "));
    while (out.startsWith(u' ')) {
        out.remove(0, 1);
    }
    while (out.endsWith(u' ')) {
        out.chop(1);
    }
    return out;
}

// Counts what a reader sees as characters, not UTF-16 units: a letter with its combining mark, or
// a surrogate pair, is one. The finder starts at position 0, so each boundary it moves to closes
// one grapheme, and an empty text gives 0.
int graphemeCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1) {
        ++count;
    }
    return count;
}

// Tests the elements strictly below `element` and stops at the first hit. The walk yields the
// element itself too, hence the comparison; text nodes never reach `test`.
bool subtreeHas(const ReaderNode& element, const std::function<bool(const ReaderNode&)>& test)
{
    for (const ReaderNode* inner : element.descendants()) {
        if (inner != &element && inner->isElement() && test(*inner)) {
            return true;
        }
    }
    return false;
}

} // namespace

// Nested scripts would each walk their subtree; one sorted list of the document's "ruby"
// and "br" elements answers for any element in a binary search. The typography notes them
// while it walks the document in steps; a walk here would be one step over the whole
// section.
bool LayoutBuilder::holdsRubyOrBreak(const ReaderNode& element)
{
    // A subtree is an unbroken range of document indexes, from the element's own to that of its
    // last descendant. upper_bound steps past the element's own index, so an element is not
    // counted as holding itself. With indexes 4, 9 and 15 noted, an element spanning 7 to 12 finds
    // 9 and holds one; an element that is itself 9 and ends at 12 finds 15 and holds none. The
    // list has to be in ascending order for this.
    const std::vector<int>& found = typography_->rubyAndBreakIndexes();
    const auto it = std::upper_bound(found.begin(), found.end(), element.documentIndex());
    return it != found.end() && *it <= element.lastDescendantOrSelf()->documentIndex();
}

// Answers whether anything displayed below the element is a block or a left or right float; the
// element's own style is not asked. It stops at the first such descendant, so a whole subtree is
// walked only when the answer is false.
QCoro::Task<bool> LayoutBuilder::containsBlock(const ReaderNode& element)
{
    // An inline element can hold a whole section: its subtree is looked through a few
    // hundred nodes between checkpoints.
    constexpr int kNodesPerCheck = 256;
    // Document order over the subtree, skipping what is not displayed and line breaks.
    int skipThrough = -1;
    int walked = 0;
    for (const ReaderNode* inner : element.descendants()) {
        // Counted before any node is skipped, so a long hidden stretch or a run of text nodes
        // still reaches a checkpoint every 256 nodes.
        if (++walked % kNodesPerCheck == 0) {
            if (auto wait = passCheckpoint(checkpoint_)) {
                co_await std::move(*wait);
            }
        }
        if (inner == &element || !inner->isElement() || inner->documentIndex() <= skipThrough) {
            continue;
        }
        if (inner->localName() == u"br") {
            skipThrough = inner->lastDescendantOrSelf()->documentIndex();
            continue;
        }
        detail::countStyleSteps(1);
        const CssComputedStylePtr style = typography_->compute(*inner);
        if (style->hidden()) {
            // Everything up to the last descendant is passed over by index, without computing a
            // style. A hidden element at index 10 whose last descendant is 14 makes the walk skip
            // 11 to 14 and go on at 15.
            skipThrough = inner->lastDescendantOrSelf()->documentIndex();
            continue;
        }
        const auto floating = (*style)[u"float"];
        if (style->isBlock() || floating == QStringLiteral("left") || floating == QStringLiteral("right")) {
            co_return true;
        }
    }
    co_return false;
}

// Appends the text of a pseudo-element, called by the inline walk with "before" when an element
// opens and "after" once its children are done. The candidate test comes first because it spares
// most elements a style computation.
void LayoutBuilder::generated(InlineText& text, const ReaderNode& element, const QString& pseudo)
{
    if (!typography_->hasPseudoCandidates(element, pseudo)) {
        return;
    }
    const CssComputedStylePtr style = typography_->compute(element, pseudo);
    const auto content = (*style)[u"content"];
    if (!content || *content == u"none" || *content == u"normal" || (*style)[u"position"] == QStringLiteral("absolute")
        || style->hidden()) {
        return;
    }
    // A line feed escape in either case, with the one space that may end a CSS escape.
    static const QRegularExpression lineFeed(QStringLiteral("\\\\[aA] ?"));
    // The quotes come off first, then the escapes turn into real line feeds: a content of 1, the
    // escape with its closing space, and 2 gives two lines, "1" and "2", with no blank before the
    // 2.
    const QString value = cssUnquote(*content).replace(lineFeed, QStringLiteral("\n"));
    if (value.isEmpty()) {
        return;
    }
    // Generated text has no place of its own in the source, so it starts and ends at one point:
    // before the first child, or after the last for a pseudo other than "before". Both points lie
    // inside the range an inline box of this element covers. It is added without a link, even
    // inside one.
    const SourcePoint point(&element, pseudo == u"before" ? 0 : element.childCount());
    const ReaderTextStyle ts = textStyleOf(*style);
    text.add(value, point, point, ts.textStyle, std::nullopt, ts.stroke);
}

// Prepares a block's gathered text and hands it to the line breaker, whole or line by line.
// Punctuation is turned first and the rules run next, so the split at line feeds below works on
// the text as the rules left it.
QCoro::Task<> LayoutBuilder::paragraph(InlineText::Ptr text, const ReaderTextStyle& style, const ReaderNode& element)
{
    if (!vertical_ && typography_->adjustsIndent(element) && typography_->isVerticalSource(element)) {
        UnitSteps steps(checkpoint_);
        text = co_await text->horizontalPunctuation(*typography_, steps);
    }
    if (!settings_.textRules.isEmpty()) {
        text = co_await text->applyRules(settings_.textRules, element, assets_->textRuleWorker(), checkpoint_);
    }
    if (!typography_->reflowsPreformatted(element)) {
        co_await paragraphLines(text, style, element);
        co_return;
    }
    // Each line not blank is a paragraph. The lines are found a stretch per step: the block
    // may be one line, or line feeds and nothing else.
    const QString& value = text->value();
    const int n = text->length();
    UnitSteps steps(checkpoint_);
    bool first = true;
    // `lineStart`, `blank` and `first` live outside the loop over stretches, since a line may
    // begin in one stretch and end several later.
    int lineStart = 0;
    bool blank = true;
    for (int from = 0; from < n;) {
        if (auto wait = steps.ask()) {
            co_await std::move(*wait);
        }
        const int to = steps.take(value, from, n);
        // The text's end closes its last line.
        for (int i = from; i < to || (to == n && i == n); ++i) {
            // For "ab", two line feeds and "cd" (n = 6), the feed at 2 lays out 0 to 2, the feed
            // at 3 closes a blank line and adds nothing, and i = 6, the text's end, lays out 4 to
            // 6. A text that ends in a line feed meets a blank last line here and adds no extra
            // paragraph. An empty text never enters the loop.
            if (i < n && value[i] != u'\n') {
                blank = blank && value[i].isSpace();
                continue;
            }
            if (!blank) {
                // Spacing goes between two paragraphs, not before the first, and is given in font
                // sizes: a setting of 0.5 at a size of 20 moves the flow by 10.
                if (!first) {
                    space(settings_.paragraphSpacing * settings_.fontSize);
                }
                first = false;
                co_await paragraphLines(text->slice(lineStart, i), style, element);
            }
            lineStart = i + 1;
            blank = true;
        }
        from = to;
    }
}

// One element or text node of the inline walk, with what its children inherit.
namespace {
struct InlineFrame {
    const ReaderNode* element = nullptr;
    CssComputedStylePtr style;
    std::optional<QString> link;
    bool withinScript = false;
    // The text this element's children append to: the parent's own for an ordinary element, a
    // fresh one for a script.
    std::shared_ptr<InlineText> target;
    int nextChild = 0;
    // A superscript or subscript collects into `target` and becomes one object of `outer`.
    std::shared_ptr<InlineText> outer;
    // Taken when the script opens, while both styles are fresh in the recent ones.
    double parentFontSize = 0;
    ReaderTextStyle scriptStyle;
    // Caps the script's runs at three quarters of the parent's font size, and lets the finished
    // object attach to what stands before it.
    bool footnoteReference = false;
    bool super = false;
};
} // namespace

bool LayoutBuilder::shortText(InlineText& text, const ReaderNode& node, const CssComputedStylePtr& parentStyle,
                              const std::optional<QString>& link, const QString& shown)
{
    // Exactly 16384 units still count as short. On false nothing has been appended, so the caller
    // has to queue the text for the piecewise way, or it would be lost.
    if (shown.size() > kTextUnitsBetweenCheckpoints) {
        return false;
    }
    text.node(node, textStyleFor(parentStyle), link, shown, false, 0, kTextUnitsBetweenCheckpoints);
    return true;
}

// Walks the subtree depth first with a stack in place of recursion. `visit` handles a node without
// waiting and answers a frame if its children follow; work that may wait is left in `waiting` and
// finished right after, before the next sibling, so the content joins the text in document order.
// A script's frame collects its children apart, and `finishScript` turns them into one object when
// it closes.
QCoro::Task<> LayoutBuilder::inlineNode(std::shared_ptr<InlineText> text, const ReaderNode& root,
                                        CssComputedStylePtr parentStyle, std::optional<QString> link, bool withinScript)
{
    std::vector<InlineFrame> stack;
    // Takes the frame: the walk's own frame keeps no closed element's copy.
    const auto finishScript = [&](InlineFrame frame) -> QCoro::Task<> {
        InlineText::Ptr inner = frame.target;
        // The script becomes an object with its own painter, so the rules must run on its text
        // now, before it is laid out. If they leave nothing, no object is added.
        inner = co_await inner->applyRules(settings_.textRules, *frame.element, assets_->textRuleWorker(), checkpoint_);
        if (inner->length() == 0) {
            co_return;
        }
        UnitSteps steps(checkpoint_);
        inner = co_await inner->withBoxEdges(steps);
        auto restyled = std::const_pointer_cast<InlineText>(inner->slice(0));
        const double p = frame.parentFontSize;
        const ReaderTextStyle& ts = frame.scriptStyle;
        const double own = ts.textStyle.fontSize.value_or(settings_.fontSize);
        // A line height of 1 keeps the paragraph's line spacing out of the object's size. A
        // footnote reference is only ever made smaller: with a parent size of 16 the cap is 12, so
        // a run of 16 becomes 12 and one of 10 stays 10.
        restyled->editRunStyles([&](InlineRun& run) {
            TextStyle style = run.style();
            style.height = 1.0;
            if (frame.footnoteReference) {
                style.fontSize = std::min(style.fontSize.value_or(own), 0.75 * p);
            }
            run.setStyle(std::move(style));
        });
        ReaderTextPainterOptions options;
        options.underlineOffset = settings_.underlinePaintOffset();
        options.shapingCache = shaping_;
        auto painter = std::make_shared<ReaderTextPainter>(
            restyled->span(), ts.textDirection == ReaderTextDirection::rtl ? TextDirection::rtl : TextDirection::ltr, options);
        // The script may itself hold objects, such as an image or a nested script. Their sizes
        // have to be known before layout, which reserves the room for them.
        painter->setPlaceholderDimensions(restyled->dimensions());
        painter->layout();
        // The pass keeps the painter so that it can be disposed of with the others; the object
        // shares it for painting.
        painters_.push_back(painter);
        InlineObject object;
        object.size = painter->size();
        const auto range = SourceRange(SourcePoint(frame.element, 0), SourcePoint(frame.element, frame.element->childCount()));
        object.start = range.start();
        object.end = range.end();
        object.painter = painter;
        object.scriptText = restyled;
        object.href = frame.link;
        object.alignment = PlaceholderAlignment::baseline;
        // The offset is the distance from the object's top to the line's baseline, so a larger one
        // lifts the object. With a parent size of 20 and an own baseline at 9, a superscript gets
        // 9 + 7 = 16 and a subscript 9 - 4 = 5. The shift follows the parent's size, not the
        // script's, so a smaller script is not raised less.
        object.baselineOffset = painter->alphabeticBaseline() + p * (frame.super ? 0.35 : -0.2);
        object.attachesBefore = frame.footnoteReference;
        frame.outer->object(std::move(object), ts.textStyle);
    };

    // What a visit leaves to the walk's own frame, the only work of a node that may wait:
    // most nodes never do, and a coroutine each would allocate its frame per node.
    struct Waiting {
        enum class Kind { none, longText, image, ruby } kind = Kind::none;
        const ReaderNode* node = nullptr;
        // The target and the two styles are shared here because the work runs after `visit` has
        // returned and passes them on by reference across its own waits.
        std::shared_ptr<InlineText> target;
        CssComputedStylePtr style;
        CssComputedStylePtr parent;
        // A copy, since the reference textStyleFor gives out holds only until its next call.
        ReaderTextStyle ts;
        QString shown;
        std::optional<QString> href;
        bool script = false;
    };
    const auto finishWaiting = [&](Waiting& waiting) -> QCoro::Task<> {
        switch (waiting.kind) {
        case Waiting::Kind::longText:
            // Each piece names the same shown text and its own range in it. A text of 40000 units
            // goes in at 0, 16384 and 32768; after the third, 7232 units were left, which is no
            // more than one piece, so the loop ends without another checkpoint.
            for (int at = 0;; at += kTextUnitsBetweenCheckpoints) {
                waiting.target->node(*waiting.node, waiting.ts, waiting.href, waiting.shown, false, at,
                                     at + kTextUnitsBetweenCheckpoints);
                if (waiting.shown.size() - at <= kTextUnitsBetweenCheckpoints) {
                    break;
                }
                if (auto wait = passCheckpoint(checkpoint_)) {
                    co_await std::move(*wait);
                }
            }
            break;
        case Waiting::Kind::image:
            co_await inlineImage(*waiting.target, *waiting.node, *waiting.style, *waiting.parent, waiting.ts, waiting.href,
                                 waiting.script);
            break;
        case Waiting::Kind::ruby:
            co_await inlineRuby(*waiting.target, *waiting.node, waiting.ts, waiting.href);
            break;
        case Waiting::Kind::none:
            break;
        }
    };

    // Handles one node: appends what it adds, and answers a frame when its children follow;
    // what may wait goes into `waiting`.
    const auto visit = [&](const ReaderNode& node, const std::shared_ptr<InlineText>& target, const CssComputedStylePtr& parent,
                           std::optional<QString> href, bool script, Waiting& waiting) -> std::optional<InlineFrame> {
        // Returning this means that the node's children are not walked: it is a leaf, is left out,
        // or has its subtree read elsewhere, as a ruby does. `waiting` is filled only together
        // with this answer, so a node never leaves both a frame and waiting work.
        std::optional<InlineFrame> none;
        if (node.isText()) {
            QString shown = shownText(node);
            if (!shortText(*target, node, parent, href, shown)) {
                waiting = Waiting{Waiting::Kind::longText, &node, target, {}, parent, textStyleFor(parent), std::move(shown),
                                  std::move(href), script};
            }
            return none;
        }
        const CssComputedStylePtr style = typography_->compute(node);
        // Tested before anything is appended, so an element left out adds no generated text and no
        // box either.
        if (style->hidden() || !style->visible() || skipsFootnote(node)) {
            return none;
        }
        // Copied on purpose: the script branch below calls textStyleFor again for the parent,
        // which would end the life of a reference.
        const ReaderTextStyle ts = textStyleFor(style);
        const QStringView local = node.localName();
        if (local == u"a") {
            // The nearest link wins. An anchor without an address keeps the link it stands in, and
            // `href` is this call's own copy, so the parent's frame is not changed.
            if (auto own = node.attribute(u"href")) {
                href = own;
            }
        }
        if (local == u"br") {
            const SourcePoint point(&node, 0);
            target->add(u"\n", point, point, ts.textStyle, href, ts.stroke);
            return none;
        }
        if (local == u"img" || local == u"svg") {
            waiting = Waiting{Waiting::Kind::image, &node, target, style, parent, ts, {}, std::move(href), script};
            return none;
        }
        if (local == u"input" && node.attribute(u"type").value_or(QString()).toLower() == u"checkbox") {
            // A task list's box, ticked or empty, in the text's own font and colour.
            const SourcePoint point(&node, 0);
            target->add(node.attribute(u"checked") ? u"\u2611" : u"\u2610", point, point, ts.textStyle, href, ts.stroke);
            return none;
        }
        if (local == u"ruby") {
            waiting = Waiting{Waiting::Kind::ruby, &node, target, style, parent, ts, {}, std::move(href), script};
            return none;
        }
        // Raises a link that the book marks as a footnote by class alone. The tests on the link
        // itself come first, and the subtree walk, which may compute a style for each descendant,
        // runs only when they all hold. A link that already contains a picture, a ruby or a raised
        // or lowered part is left to that content's own placement, and one inside a script is not
        // raised a second time.
        const bool footnoteReference = !script && local == u"a" && !style->isBlock()
            && !node.attribute(u"href").value_or(QString()).isEmpty() && hasWord(node.attribute(u"class"), u"footnote")
            && !hasWord(node.attribute(u"role"), u"doc-backlink") && !hasWord(epubType(node), u"backlink")
            && !subtreeHas(node, [&](const ReaderNode& inner) {
                   const QStringView name = inner.localName();
                   if (name == u"img" || name == u"svg" || name == u"ruby" || name == u"sup" || name == u"sub") {
                       return true;
                   }
                   const auto align = (*typography_->compute(inner))[u"vertical-align"];
                   return align == QStringLiteral("super") || align == QStringLiteral("sub");
               });
        const std::optional<QString> v = footnoteReference ? std::optional<QString>(QStringLiteral("super"))
                                                           : (*style)[u"vertical-align"];
        // A script is laid out as a single object, so content holding a ruby or a line break goes
        // on as an ordinary inline element instead, its children joining the surrounding text.
        // Scripts may nest: the inner one's `outer` is then the text the outer one is still
        // collecting.
        if ((v == QStringLiteral("super") || v == QStringLiteral("sub")) && !style->isBlock()
            && !holdsRubyOrBreak(node)) {
            InlineFrame frame;
            frame.element = &node;
            frame.style = style;
            frame.link = href;
            frame.withinScript = true;
            frame.target = InlineText::create();
            frame.outer = target;
            frame.parentFontSize = textStyleFor(parent).textStyle.fontSize.value_or(settings_.fontSize);
            frame.scriptStyle = ts;
            frame.footnoteReference = footnoteReference;
            frame.super = v == QStringLiteral("super");
            // Goes into the script's own text, so that it is raised or lowered with the rest; the
            // matching "after" is added just before the script is finished.
            generated(*frame.target, node, QStringLiteral("before"));
            return frame;
        }
        const double em = ts.textStyle.fontSize.value_or(settings_.fontSize);
        // Property names made once: every inline element reads all of them.
        struct SideNames {
            QString side, style, width, color;
        };
        static const std::array<SideNames, 4> sides = [] {
            std::array<SideNames, 4> names;
            const char* const list[] = {"top", "right", "bottom", "left"};
            for (size_t i = 0; i < names.size(); ++i) {
                const QString side = QLatin1String(list[i]);
                names[i] = {side, QStringLiteral("border-") + side + QStringLiteral("-style"),
                            QStringLiteral("border-") + side + QStringLiteral("-width"),
                            QStringLiteral("border-") + side + QStringLiteral("-color")};
            }
            return names;
        }();
        // Most inline elements have neither border nor padding: their sides are read
        // first, and the box with its colours is made only for those that do.
        std::array<InlineBorderSide, 4> border;
        bool decorated = false;
        for (int i = 0; i < 4; ++i) {
            InlineBorderSide& side = border[size_t(i)];
            side.style = (*style)[sides[size_t(i)].style].value_or(QStringLiteral("none"));
            // A width counts only with a visible style: a width of 3 with the style none or hidden
            // is 0, so it does not call for a box by itself.
            side.width = side.style == u"none" || side.style == u"hidden"
                ? 0
                : std::max(0.0, length((*style)[sides[size_t(i)].width], em));
            decorated = decorated || side.present();
        }
        // QMarginsF takes left, top, right, bottom, while `border` and `sides` run top, right,
        // bottom, left; an index must not be carried from one to the other.
        const QMarginsF padding(std::max(0.0, length((*style)[u"padding-left"], em)),
                                std::max(0.0, length((*style)[u"padding-top"], em)),
                                std::max(0.0, length((*style)[u"padding-right"], em)),
                                std::max(0.0, length((*style)[u"padding-bottom"], em)));
        if (decorated || padding.left() > 0 || padding.top() > 0 || padding.right() > 0 || padding.bottom() > 0) {
            auto box = std::make_shared<InlineBox>(InlineBox{
                SourceRange(SourcePoint(&node, 0), SourcePoint(&node, node.childCount())), border, padding, {},
                ts.textStyle, ts.textDirection, href});
            for (size_t i = 0; i < box->border.size(); ++i) {
                InlineBorderSide& side = box->border[i];
                // A colour that is absent or cannot be parsed falls back to the text's colour. The
                // loop writes to the box's copy of the sides, not to the local array.
                side.color = parseReaderColor((*style)[sides[i].color], ts.textStyle.effectiveColor())
                                 .value_or(ts.textStyle.effectiveColor());
                box->borderStyles.insert(sides[i].side, side.style);
            }
            target->addBox(box);
        }
        generated(*target, node, QStringLiteral("before"));
        InlineFrame frame;
        frame.element = &node;
        frame.style = style;
        frame.link = href;
        frame.withinScript = script;
        frame.target = target;
        return frame;
    };

    // One visit and one waiting for the whole walk: each local here is a slot of the walk's
    // coroutine frame, which every inline element of a book allocates.
    Waiting waiting;
    // Clears `waiting` first, or the work of an earlier node would be done again after this one.
    // The push may move the whole stack, so references to a frame, including the arguments taken
    // from `top`, must not be used after it.
    const auto step = [&](const ReaderNode& node, const std::shared_ptr<InlineText>& target,
                          const CssComputedStylePtr& parent, const std::optional<QString>& href, bool script) {
        waiting = Waiting{};
        if (auto frame = visit(node, target, parent, href, script, waiting)) {
            stack.push_back(std::move(*frame));
        }
    };
    // The root goes the same way as its descendants. For a text node, a picture or a skipped
    // element no frame is pushed, and the loop below has nothing to do.
    step(root, text, parentStyle, link, withinScript);
    if (waiting.kind != Waiting::Kind::none) {
        co_await finishWaiting(waiting);
    }
    while (!stack.empty()) {
        InlineFrame& top = stack.back();
        if (top.nextChild < top.element->childCount()) {
            // The index moves on before the child is handled: `top` may dangle once `step` has
            // pushed a frame, and the next round fetches it anew.
            const ReaderNode& child = *top.element->child(top.nextChild++);
            if (child.isElement()) {
                if (auto wait = passCheckpoint(checkpoint_)) {
                    co_await std::move(*wait);
                }
            }
            step(child, top.target, top.style, top.link, top.withinScript);
            if (waiting.kind != Waiting::Kind::none) {
                co_await finishWaiting(waiting);
            }
            continue;
        }
        // All children are done, nested scripts included, so their objects already stand in this
        // target. The text of "after" must be appended before finishScript lays the target out.
        generated(*top.target, *top.element, QStringLiteral("after"));
        if (top.outer) {
            co_await finishScript(std::move(top));
        }
        stack.pop_back();
    }
}

QCoro::Task<> LayoutBuilder::inlineImage(InlineText& text, const ReaderNode& element, const CssComputedStyle& style,
                                         const CssComputedStyle& parentStyle, const ReaderTextStyle& ts,
                                         std::optional<QString> href, bool withinScript)
{
    // The source is the element's own src, else the address of the first image element inside,
    // which is how an inline svg that wraps a picture is served.
    ReaderGraphicPtr graphic;
    std::optional<QString> source = element.attribute(u"src");
    if (!source) {
        if (const ReaderNode* image = element.firstElement(u"image")) {
            source = image->attribute(u"xlink:href");
            if (!source) {
                source = image->attribute(u"href");
            }
        }
    }
    if (source && !source->isEmpty()) {
        // A named value: g++ 12 destroys a conditional's temporary twice across co_await.
        QString resolved = source->startsWith(u"data:") ? *source : resolveCssResource(document_->path(), *source);
        graphic = co_await this->graphic(std::move(resolved));
    }
    if (!graphic) {
        // Without a picture the alternative text stands in for it, in the element's style and with
        // its link. With neither, the element leaves no trace in the text.
        if (const auto alt = element.attribute(u"alt")) {
            const SourcePoint point(&element, 0);
            text.add(*alt, point, point, ts.textStyle, href, ts.stroke);
        }
        co_return;
    }
    const double em = ts.textStyle.fontSize.value_or(settings_.fontSize);
    QSizeF size = inlineImageSize(*graphic, style, em);

    // The element's own value decides, then its parent's, then the footnote marks and the
    // ancestors. Within a script only the own value counts: the script's object is shifted as a
    // whole, and an inherited value would shift the picture twice.
    std::optional<QString> v = style[u"vertical-align"];
    if (!v && !withinScript) {
        v = parentStyle[u"vertical-align"];
    }
    if (!v && !withinScript && ReaderSemanticText::isDuokanFootnote(element)) {
        v = QStringLiteral("super");
    }
    // The nearest ancestor that says something wins, and in one ancestor the footnote marks are
    // asked before the name "sub". This also raises a picture in a superscript that holds a line
    // break, which was not made into a script object.
    for (const ReaderNode* a = element.parent(); !v && !withinScript && a && a->isElement(); a = a->parent()) {
        if (a->localName() == u"sup") {
            v = QStringLiteral("super");
        } else if (hasWord(epubType(*a), u"noteref") || a->attribute(u"role") == QStringLiteral("doc-noteref")) {
            v = QStringLiteral("super");
        } else if (hasWord(a->attribute(u"class"), u"duokan-footnote")) {
            v = QStringLiteral("super");
        } else if (a->localName() == u"sub") {
            v = QStringLiteral("sub");
        }
    }
    PlaceholderAlignment alignment = PlaceholderAlignment::bottom;
    if (v == QStringLiteral("super") || v == QStringLiteral("sub") || v == QStringLiteral("baseline")) {
        alignment = PlaceholderAlignment::baseline;
    } else if (v == QStringLiteral("top") || v == QStringLiteral("text-top")) {
        alignment = PlaceholderAlignment::top;
    } else if (v == QStringLiteral("middle")) {
        alignment = PlaceholderAlignment::middle;
    }
    const double shift = v == QStringLiteral("super") ? 0.35 * em : v == QStringLiteral("sub") ? -0.2 * em : 0;
    InlineObject object;
    object.size = size;
    object.start = SourcePoint(&element, 0);
    object.end = SourcePoint(&element, element.childCount());
    object.graphic = graphic;
    object.href = href;
    object.footnoteNode = ReaderSemanticText::inlineFootnoteText(element) ? &element : nullptr;
    object.alignment = alignment;
    // The picture's bottom edge serves as its baseline, moved by the shift. At a font size of 20
    // and a height of 12, super gives 12 + 7 = 19, sub 12 - 4 = 8, and plain baseline 12.
    object.baselineOffset = size.height() + shift;
    text.object(std::move(object), ts.textStyle);
}

// The image's CSS width and height, else its own size, kept inside the column.
QSizeF LayoutBuilder::inlineImageSize(const ReaderGraphic& graphic, const CssComputedStyle& style, double em) const
{
    const QSizeF natural = graphic.size();
    // A picture of no width has no ratio to keep; 1 avoids the division by zero.
    const double ratio = natural.width() > 0 ? natural.height() / natural.width() : 1;
    const auto cssWidth = CssLength::resolve(style[u"width"], settings_.environment(), em, width());
    const auto cssHeight = CssLength::resolve(style[u"height"], settings_.environment(), em, settings_.contentHeight());
    double w = natural.width();
    double h = natural.height();
    // Values that are zero, negative or not finite count as unset. One given side derives the
    // other from the ratio; two given sides are taken as they are, even if that distorts the
    // picture.
    if (cssWidth && std::isfinite(*cssWidth) && *cssWidth > 0) {
        w = *cssWidth;
        h = cssHeight && std::isfinite(*cssHeight) && *cssHeight > 0 ? *cssHeight : w * ratio;
    } else if (cssHeight && std::isfinite(*cssHeight) && *cssHeight > 0) {
        h = *cssHeight;
        w = ratio > 0 ? h / ratio : h;
    }
    const double limit = std::max(1.0, width());
    // Height is scaled before the width is overwritten, since the factor needs the old width. A
    // picture of 400 by 200 with a CSS width of 600 is 600 by 300, and in a column of 300 becomes
    // 300 by 150. Both limits are at least 1, so a very narrow column does not reduce it to
    // nothing.
    if (w > limit) {
        h *= limit / w;
        w = limit;
    }
    const double tall = std::max(1.0, settings_.contentHeight());
    // Runs after the width limit and can only shrink further: with 100 of page height, 300 by 150
    // becomes 200 by 100. Without pages there is no height to fit.
    if (paginated_ && h > tall) {
        w *= tall / h;
        h = tall;
    }
    return QSizeF(std::max(0.0, w), std::max(0.0, h));
}

// Gathers all base text and all annotation text of the element into two strings and adds them as
// one object, so a ruby is not broken across lines. Several base and rt pairs are joined: two
// bases with an annotation each give one base and one annotation.
QCoro::Task<> LayoutBuilder::inlineRuby(InlineText& text, const ReaderNode& element, const ReaderTextStyle& ts,
                                        std::optional<QString> href)
{
    QString base;
    QString annotation;
    int skipThrough = -1;
    // The end of the outermost open rt in document order: asking each text node's
    // ancestors would cost the nesting depth per node.
    int annotationThrough = -1;
    for (const ReaderNode* inner : element.descendants()) {
        if (inner == &element || inner->documentIndex() <= skipThrough) {
            continue;
        }
        if (inner->isElement() && inner->localName() == u"rp") {
            // The parentheses meant for readers without ruby support are dropped with their
            // subtree.
            skipThrough = inner->lastDescendantOrSelf()->documentIndex();
            continue;
        }
        if (inner->isElement() && inner->localName() == u"rt") {
            // The maximum keeps an rt nested in another from ending the outer one early.
            annotationThrough = std::max(annotationThrough, inner->lastDescendantOrSelf()->documentIndex());
        }
        if (!inner->isText()) {
            continue;
        }
        (inner->documentIndex() <= annotationThrough ? annotation : base) += shownText(*inner);
    }
    base = normalized(base, ts);
    annotation = normalized(annotation, ts);
    QList<ReaderTextRule> replacing;
    for (const ReaderTextRule& rule : settings_.textRules) {
        // Only replacing rules matter here, and they run on the base and the annotation
        // separately, so no match spans the two.
        if (rule.replacement) {
            replacing.append(rule);
        }
    }
    if (!replacing.isEmpty()) {
        const bool heading = isInHeading(element);
        const auto style = std::make_shared<const TextStyle>(ts.textStyle);
        const auto replace = [&](const QString& value) -> QCoro::Task<QString> {
            // The style list needs one entry per UTF-16 unit of the value, hence value.size()
            // copies of one shared style.
            const auto input = std::make_shared<const ReaderRuleText>(value, QList<ReaderRuleText::Style>(value.size(), style));
            const auto result = co_await assets_->textRuleWorker().apply(input, replacing, heading, ruleCheckpoint(checkpoint_));
            QString out = result->text();
            co_return out;
        };
        base = co_await replace(base);
        annotation = co_await replace(annotation);
    }
    if (vertical_) {
        const SourceRange range(SourcePoint(&element, 0), SourcePoint(&element, element.childCount()));
        MeasuredBlock block = co_await verticalRuby(base, annotation, ts, range);
        InlineObject object;
        object.size = QSizeF(block.width, block.height);
        object.start = range.start();
        object.end = range.end();
        object.href = href;
        object.block = std::make_shared<const std::vector<ReaderPaintFragmentPtr>>(std::move(block.fragments));
        object.alignment = PlaceholderAlignment::baseline;
        object.baselineOffset = verticalLr_ ? ts.textStyle.fontSize.value_or(settings_.fontSize) : block.height;
        text.object(std::move(object), ts.textStyle);
        co_return;
    }
    const TextDirection direction = ts.textDirection == ReaderTextDirection::rtl ? TextDirection::rtl : TextDirection::ltr;
    ReaderTextPainterOptions options;
    options.underlineOffset = settings_.underlinePaintOffset();
    options.shapingCache = shaping_;
    TextStyle baseStyle = ts.textStyle;
    // The annotation's style is copied from this one afterwards, so both rows get a line height of
    // 1 and sit close together; the annotation is then set at half the font size, 8 for a base of
    // 16.
    baseStyle.height = 1.0;
    TextStyle annotationStyle = baseStyle;
    annotationStyle.fontSize = 0.5 * ts.textStyle.fontSize.value_or(settings_.fontSize);
    const auto spanOf = [&](const QString& value, const TextStyle& style) {
        return std::make_shared<ReaderTextSpan>(value, style, std::vector<std::shared_ptr<const InlineSpan>>{}, ts.stroke);
    };
    auto basePainter = std::make_shared<ReaderTextPainter>(spanOf(base, baseStyle), direction, options);
    basePainter->layout();
    auto rubyPainter = std::make_shared<ReaderTextPainter>(spanOf(annotation, annotationStyle), direction, options);
    rubyPainter->layout();
    const double baseWidth = basePainter->width();
    const double annotationWidth = rubyPainter->width();
    const int characters = graphemeCount(annotation);
    // A shorter annotation is spread over the base by letter spacing. With a base 48 wide and
    // three characters 24 wide in all, the missing 24 is shared by two gaps, 12 each on top of the
    // style's own spacing. One character has no gap to widen, and asking for more than one also
    // keeps the divisor above zero.
    if (characters > 1 && baseWidth > annotationWidth) {
        annotationStyle.letterSpacing = ts.textStyle.letterSpacing.value_or(0) + (baseWidth - annotationWidth) / (characters - 1);
        // The first painter served only for measuring and is not in `painters_` yet, so it has to
        // be disposed of here; the pass would not reach it later.
        rubyPainter->dispose();
        rubyPainter = std::make_shared<ReaderTextPainter>(spanOf(annotation, annotationStyle), direction, options);
        rubyPainter->layout();
    }
    painters_.push_back(basePainter);
    painters_.push_back(rubyPainter);
    InlineObject object;
    object.size = QSizeF(std::max(baseWidth, annotationWidth), basePainter->height() + rubyPainter->height());
    object.start = SourcePoint(&element, 0);
    object.end = SourcePoint(&element, element.childCount());
    object.rubyBase = basePainter;
    object.rubyText = rubyPainter;
    object.href = href;
    object.alignment = PlaceholderAlignment::baseline;
    // The annotation lies above the base, so the line's baseline is the base's own, pushed down by
    // the annotation's height. An annotation 8 high over a base 16 high with its baseline at 13
    // makes an object 24 high with an offset of 21.
    object.baselineOffset = rubyPainter->height() + basePainter->alphabeticBaseline();
    text.object(std::move(object), ts.textStyle);
}

} // namespace detail
