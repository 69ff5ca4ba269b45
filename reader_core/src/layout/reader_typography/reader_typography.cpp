/*
 * Turns the cascaded styles of a document into the styles the reader shows, by laying the reader's
 * settings over them. prepare() walks the tree in several passes and fills one facts entry per
 * node: the cascaded style, flags inherited from the parent, which elements are body paragraphs,
 * and which paragraph owns each element; it also finds the body font size. compute() relies on
 * those facts, so it throws until prepare() has finished, and it keeps its results per node and
 * pseudo-element. Long work is cut into steps around a checkpoint. releaseBatch() takes the tables
 * apart a piece per call, and from its first call on compute() throws again.
 */
#include "reader_core/src/layout/reader_typography/reader_typography.h"
#include "reader_core/src/css/style_release_batch.h"

#include "platform/tarvo_error.h"
#include "reader_core/src/css/css_length.h"
#include "reader_core/src/css/number_text_memo.h"
#include "reader_core/src/css/reader_style_sheet.h"
#include "reader_core/src/document/reader_document.h"
#include "reader_core/src/document/reader_document_release.h"
#include "reader_core/src/document/reader_node.h"
#include "reader_core/src/layout/page_layout/grow_in_steps.h"
#include "reader_core/src/layout/page_layout/unit_steps.h"
#include "reader_core/src/layout/reader/reader_color.h"
#include "reader_core/src/layout/reader_typography/typography_names.h"
#include "reader_core/src/layout/txt_paragraphs/txt_paragraphs.h"
#include "reader_core/src/text/reader_semantic_text.h"
#include "reader_core/src/txt/txt_document.h"
#include "reader_core/src/txt/txt_white_space.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <utility>

namespace {

const QString none = QStringLiteral("none");

// Fifteen significant digits hide the binary tail: 0.1 + 0.2 gives "0.3", where seventeen would
// give "0.30000000000000004".
QString number(double value)
{
    return memoisedNumberText(value, [](double number) -> QString { return QString::number(number, 'g', 15); });
}

bool isImportant(const CssComputedStyle& style, QStringView property)
{
    const CssValue* value = style.value(property);
    return value && value->important();
}

bool oneOf(QStringView value, std::initializer_list<const char*> names)
{
    return std::any_of(names.begin(), names.end(), [&](const char* name) { return value == QLatin1String(name); });
}

bool isBlockLevel(const CssComputedStyle& style)
{
    const QString display = style[u"display"].value_or(QString());
    return oneOf(display, {"block", "list-item", "table", "table-row", "flex", "grid", "table-caption", "flow-root"});
}

// Counts UTF-16 units after trimming, so a text of white space alone counts 0 and cannot make a
// paragraph.
int trimmedLength(const QString& text) { return int(trimmedTxtWhiteSpace(text).size()); }

// Source-over blending with the colour divided by the alpha again. Black at alpha 0.5 over opaque
// white gives b = 0.5, alpha = 1 and 0.5 in each channel. Two fully transparent colours have alpha
// 0 and are answered before that division.
QColor blend(const QColor& over, const QColor& base)
{
    const double a = over.alphaF();
    const double b = base.alphaF() * (1 - a);
    const double alpha = a + b;
    if (alpha <= 0) {
        return QColor(0, 0, 0, 0);
    }
    QColor out;
    out.setRgbF(float((over.redF() * a + base.redF() * b) / alpha), float((over.greenF() * a + base.greenF() * b) / alpha),
                float((over.blueF() * a + base.blueF() * b) / alpha), float(alpha));
    return out;
}

// The WCAG relative luminance, from 0 for black to 1 for white. It is not linear in the channel
// value: a grey with channels of 0.5 comes out near 0.214, just above the limit of 0.2 that
// recolour() sets for a dark background.
double luminance(const QColor& color)
{
    const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

// None for a property the style does not have, which callers tell apart from a transparent colour.
std::optional<QColor> colourOf(const CssComputedStyle& style, QStringView property)
{
    const auto text = style[property];
    if (!text) {
        return std::nullopt;
    }
    return parseReaderColor(QStringView(*text), std::nullopt);
}

bool isOrContainsPicture(const ReaderNode& node)
{
    if (node.localName() == u"img" || node.localName() == u"svg") {
        return true;
    }
    for (const ReaderNode* inner : node.descendants()) {
        if (inner->isElement() && (inner->localName() == u"img" || inner->localName() == u"svg")) {
            return true;
        }
    }
    return false;
}

// Steps over text nodes, even those with words in them. `step` must not be 0, or the loop would
// stay on one child.
const ReaderNode* elementSibling(const ReaderNode& node, int step)
{
    const ReaderNode* parent = node.parent();
    if (!parent) {
        return nullptr;
    }
    for (int i = node.indexInParent() + step; i >= 0 && i < parent->childCount(); i += step) {
        if (parent->child(i)->isElement()) {
            return parent->child(i);
        }
    }
    return nullptr;
}

// Side names in the horizontal frame and, per vertical mode, where each takes its margin from.
constexpr const char* sides[4] = {"top", "right", "bottom", "left"};
// Vertical-rl stacks its lines from the right, so the source's right margin is the one before the
// first line and becomes the top. Lines begin at the top, so the source's top margin becomes the
// left.
constexpr const char* rlSources[4] = {"right", "bottom", "left", "top"};
// Vertical-lr stacks its lines from the left, so only the top and bottom sources trade places.
constexpr const char* lrSources[4] = {"left", "bottom", "right", "top"};

} // namespace

ReaderTypography::ReaderTypography(std::shared_ptr<const ReaderDocument> document,
                                   std::shared_ptr<ReaderStyleSheet> styleSheet, ReaderLayoutSettings settings)
    : document_(std::move(document)), styleSheet_(std::move(styleSheet)), settings_(std::move(settings))
{
    environment_ = CssEnvironment{settings_.viewport.width(), settings_.viewport.height(), 16, settings_.isDark};
}

// A release may be cut short with styles in both the live and the releasing tables, so the three
// counts are added up.
ReaderTypography::~ReaderTypography()
{
    // Styles still held go at once.
    detail::countStyleSteps(quint64(heldStyles_ + computed_.size() + releasingLeft_));
}

// Null for a node outside this document and for all nodes while facts_ is empty. The pointer is
// compared because a node of another tree may have an index that is in range here. Text nodes do
// have an entry, but one without a style, so callers that need the style check it as well.
const ReaderTypography::ElementFacts* ReaderTypography::factsOf(const ReaderNode& node) const
{
    const int index = node.documentIndex();
    if (index < 0 || size_t(index) >= facts_.size() || document_->nodes()[size_t(index)] != &node) {
        return nullptr;
    }
    return &facts_[size_t(index)];
}

bool ReaderTypography::isBodyParagraph(const ReaderNode& node) const
{
    const ElementFacts* facts = factsOf(node);
    return facts && facts->paragraph;
}

bool ReaderTypography::isExempt(const ReaderNode& node) const
{
    const ElementFacts* facts = factsOf(node);
    return facts && facts->exempt;
}

const ReaderNode* ReaderTypography::owner(const ReaderNode& node) const
{
    const ElementFacts* facts = factsOf(node);
    return facts ? facts->owner : nullptr;
}

// Keyed by the address of the name string, which spares hashing its text; an equal name at another
// address just gets an entry of its own. The addresses belong to the tree, so the table is cleared
// at both ends of prepare().
const ReaderTypography::NameFacts& ReaderTypography::nameFacts(const ReaderNode& node)
{
    const QString* name = &node.name();
    const auto known = nameFacts_.find(name);
    if (known != nameFacts_.end()) {
        return known->second;
    }
    static constexpr std::array<QStringView, 21> keepNames{
        u"h1",  u"h2",  u"h3",    u"h4",  u"h5",  u"h6",  u"nav", u"header", u"footer", u"figcaption", u"caption",
        u"pre", u"code", u"table", u"svg", u"img", u"rt", u"rp",  u"sup",    u"sub",    u"small"};
    static constexpr std::array<QStringView, 8> paragraphNames{u"p",          u"div", u"section", u"article",
                                                               u"blockquote", u"li",  u"dd",      u"body"};
    const QStringView local = node.localName();
    NameFacts facts;
    facts.kept = std::find(keepNames.begin(), keepNames.end(), local) != keepNames.end();
    facts.preOrCode = local == u"pre" || local == u"code";
    facts.htmlOrBody = local == u"html" || local == u"body";
    facts.lineBreak = local == u"br";
    facts.link = local == u"a";
    facts.paragraphName = std::find(paragraphNames.begin(), paragraphNames.end(), local) != paragraphNames.end();
    return nameFacts_.emplace(name, facts).first->second;
}

// Keyed by the style's address, so an entry may live only as long as facts_ holds that style. If a
// freed address were taken by a new style, the old facts would be answered for it; hence the
// clearing in prepare() and releaseBatch().
const ReaderTypography::StyleFacts& ReaderTypography::styleFacts(const CssComputedStyle& style)
{
    const auto known = styleFacts_.find(&style);
    if (known != styleFacts_.end()) {
        return known->second;
    }
    StyleFacts facts;
    facts.background = colourOf(style, u"background-color");
    facts.size = sizeOf(style);
    facts.shown = style.visible() && !style.hidden();
    facts.hidden = style.hidden();
    facts.blockLevel = isBlockLevel(style);
    facts.displayBlock = style[u"display"] == QStringLiteral("block");
    facts.imageBacked = !style.urls(u"background-image").isEmpty();
    facts.importantSize = isImportant(style, u"font-size");
    // CSS inherits text-shadow, so only a declared one marks the element itself; without that test
    // each descendant of a shadowed element would count too.
    facts.shadow = style.declared().contains(QStringLiteral("text-shadow")) && style[u"text-shadow"]
        && *style[u"text-shadow"] != none;
    const QString align = style[u"text-align"].value_or(QString());
    const QString position = style[u"position"].value_or(QString());
    const QString floating = style[u"float"].value_or(QString());
    const auto transform = style[u"transform"];
    // Right alignment is the usual start side of right-to-left text, so there it does not set the
    // element apart.
    facts.placedApart = align == u"center" || (align == u"right" && style[u"direction"] != QStringLiteral("rtl"))
        || position == u"absolute" || position == u"fixed" || floating == u"left" || floating == u"right"
        || (transform && *transform != none);
    return styleFacts_.emplace(&style, facts).first->second;
}

double ReaderTypography::sizeOf(const CssComputedStyle& style) const
{
    const std::optional<QString> text = style[u"font-size"];
    if (!text) {
        return CssLength::resolve(text, environment_, 16, 16).value_or(16);
    }
    // The environment and both bases are fixed for this typography: the text alone decides.
    const auto known = sizesByText_.constFind(*text);
    if (known != sizesByText_.constEnd()) {
        return *known;
    }
    const double size = CssLength::resolve(text, environment_, 16, 16).value_or(16);
    sizesByText_.insert(*text, size);
    return size;
}

// Precondition: an element whose style pass 1 has already set. factsOf() is the one to ask for
// nodes that may have none.
const CssComputedStyle& ReaderTypography::styleOf(const ReaderNode& node) const
{
    return *facts_[size_t(node.documentIndex())].style;
}

// Tells a `pre` that holds wrapped prose from one that holds code. It needs coverStyle and a
// white-space value that wraps, and one code mark on the element or on an element inside rules it
// out. What is left is put to the vote, one vote for each stretch between blank lines.
bool ReaderTypography::isWrappedProse(const ReaderNode& node, const CssComputedStyle& style) const
{
    if (!settings_.coverStyle || node.localName() != u"pre"
        || !oneOf(style[u"white-space"].value_or(QString()), {"pre-wrap", "pre-line", "break-spaces"})) {
        return false;
    }
    const auto isCode = [&](const ReaderNode& element) {
        return element.attribute(u"data-language").has_value()
            || hasCodeLanguageClass(element.attribute(u"class").value_or(QString()));
    };
    if (isCode(node)) {
        return false;
    }
    for (const ReaderNode* inner : node.descendants()) {
        if (inner->isElement() && isCode(*inner)) {
            return false;
        }
    }
    static const QString ends = QStringLiteral("。！？.!?…」』”’）)~～\"");
    static const QString pauses = QStringLiteral("，。！？…");
    int blocks = 0;
    int prose = 0;
    for (const QString& part : splitAtBlankLines(node.textContent())) {
        const QString block = trimTxtWhiteSpace(part);
        if (block.isEmpty()) {
            continue;
        }
        ++blocks;
        const auto count = std::count_if(block.begin(), block.end(), [](QChar c) { return pauses.contains(c); });
        // A block speaks for prose by its last character or by at least two pause marks inside it,
        // so one that breaks off in mid-sentence can still count.
        if (ends.contains(block.back()) || count > 1) {
            ++prose;
        }
    }
    // Half the blocks are enough: 2 of 4 pass since 4 >= 4, 1 of 3 fails since 2 < 3. A `pre` with
    // blank blocks only is not prose.
    return blocks > 0 && prose * 2 >= blocks;
}

// Finds a short `p` that is set off from its parent by a shadow of its own or by its size, and
// that is also either tightly set or next to a picture. A shadow or an odd size alone is not
// enough. It needs the parent's style, so pass 1 must have reached the parent first.
bool ReaderTypography::isDecorativeParagraph(const ReaderNode& node, const CssComputedStyle& style,
                                             const StyleFacts& facts)
{
    const ElementFacts* parent = node.parent() ? factsOf(*node.parent()) : nullptr;
    if (node.localName() != u"p" || !parent || !parent->style) {
        return false;
    }
    const double s = facts.size;
    const double p = styleFacts(*parent->style).size;
    // Off by more than a fifth: with a parent of 20, sizes below 16 and above 24.
    const bool sizeOff = s < 0.8 * p || s > 1.2 * p;
    if (!facts.shadow && !sizeOff) {
        return false;
    }
    const int length = trimmedLength(node.textContent());
    if (length < 1 || length > 160) {
        return false;
    }
    // The line height is divided by s below, so a size of 0 skips this test and leaves the
    // decision to the neighbouring pictures.
    if (sizeOff && s > 0) {
        const auto indent = CssLength::resolve(style[u"text-indent"], environment_, s, settings_.contentWidth());
        // Stands when the text is neither a number nor a length, such as `normal`. Being above 1,
        // it never counts as tight.
        double lineHeight = 1.2;
        const QString text = style[u"line-height"].value_or(QString());
        bool isNumber = false;
        const double factor = text.toDouble(&isNumber);
        if (isNumber) {
            lineHeight = factor;
        } else if (const auto length = CssLength::resolve(QStringView(text), environment_, s, s)) {
            lineHeight = *length / s;
        }
        if (indent && *indent == 0 && lineHeight > 0 && lineHeight <= 1) {
            return true;
        }
    }
    // The neighbour must hold a picture and no text; a picture with a caption in the same element
    // does not count.
    const auto pictureOnly = [](const ReaderNode* sibling) {
        return sibling && trimmedLength(sibling->textContent()) == 0 && isOrContainsPicture(*sibling);
    };
    return pictureOnly(elementSibling(node, -1)) || pictureOnly(elementSibling(node, 1));
}

bool ReaderTypography::exempts(const ReaderNode& node, const CssComputedStyle& style, const ElementFacts& element)
{
    // What the style alone decides comes first: it is worked out once per distinct style.
    const StyleFacts& facts = styleFacts(style);
    if (!facts.shown || facts.placedApart) {
        return true;
    }
    // `pre` and `code` are among the kept names, and wrapped prose lets them through. That is why
    // prepare() sets wrappedProse before it asks here.
    const NameFacts& name = nameFacts(node);
    if (name.kept && !(element.wrappedProse && name.preOrCode)) {
        return true;
    }
    if (ReaderSemanticText::isFootnote(node)) {
        return true;
    }
    const QString role = node.attribute(u"role").value_or(QString());
    if (role == u"heading" || role == u"doc-toc" || role == u"doc-noteref") {
        return true;
    }
    const QString id = node.attribute(u"id").value_or(QString());
    // An id that isCalibreTocId() accepts is not searched for special names; the class is searched
    // in either case.
    if ((!isCalibreTocId(id) && hasSpecialName(id)) || hasSpecialName(node.attribute(u"class").value_or(QString()))) {
        return true;
    }
    // Comes last because it may have to gather the text of the node and of its neighbours.
    return isDecorativeParagraph(node, style, facts);
}

// The order of the passes matters. Pass 1 goes parents first, as each element inherits from its
// parent's finished facts. Pass 2 goes backwards, so that the counts of the children are ready.
// Pass 3 weighs the text of the candidates to find the body size, which decides which of them stay
// paragraphs, and pass 4 sets the owners again from those. prepared_ turns true only at the very
// end.
QCoro::Task<> ReaderTypography::prepare(ReaderLayoutCheckpoint checkpoint)
{
    elements_.clear();
    rubyAndBreak_.clear();
    alikeComputed_.clear();
    // Every step below checks the slice every so many elements: a long section has tens of
    // thousands, and a pass over them in one step would hold the thread for milliseconds.
    constexpr int kElementsPerCheck = 256;
    int sinceCheck = 0;
    // Asks the checkpoint on each 256th call only, and the loops share the one counter. An empty
    // answer means carry on without waiting.
    const auto stepped = [&]() -> std::optional<QCoro::Task<>> {
        if (++sinceCheck < kElementsPerCheck) {
            return std::nullopt;
        }
        sinceCheck = 0;
        return passCheckpoint(checkpoint);
    };
    for (const ReaderNode* node : document_->nodes()) {
        if (auto wait = stepped()) {
            co_await std::move(*wait);
        }
        if (node->isElement()) {
            elements_.push_back(node);
            if (node->localName() == u"ruby" || node->localName() == u"br") {
                rubyAndBreak_.push_back(node->documentIndex());
            }
        }
    }

    // Pass 1: cascaded styles, inherited sets and exemptions. The tables filled per element
    // get their room first: grown as they fill, each rehash of a long section's table is
    // one step of tens of milliseconds. The layout adds an element's pseudo-elements to
    // the computed styles and the sheet's memo, so those have room for two per element.
    // The two reservations lie on either side of the facts' steps.
    computed_.reserve(qsizetype(2 * elements_.size()));
    // One entry for each node, text nodes included, so that a document index finds its entry
    // directly.
    co_await detail::assignInSteps(checkpoint, facts_, document_->nodes().size());
    heldStyles_ = 0;
    styleFacts_.clear();
    nameFacts_.clear();
    co_await styleSheet_->reserveMemo(2 * elements_.size(), checkpoint);
    for (const ReaderNode* node : elements_) {
        if (auto wait = passCheckpoint(checkpoint)) {
            co_await std::move(*wait);
        }
        const ReaderNode* parent = node->parent();
        const ElementFacts* parentFacts = parent ? factsOf(*parent) : nullptr;
        const CssComputedStylePtr parentStyle = parentFacts ? parentFacts->style : CssComputedStylePtr();
        ElementFacts& facts = facts_[size_t(node->documentIndex())];
        facts.style = styleSheet_->compute(*node, environment_, parentStyle);
        // Counted as each style is set, so a pass given up halfway still knows how many facts
        // styles there are to let go.
        ++heldStyles_;
        const CssComputedStyle& style = *facts.style;
        const StyleFacts& own = styleFacts(style);
        facts.wrappedProse = (parentFacts && parentFacts->wrappedProse) || isWrappedProse(*node, style);
        // The parent's colour is already blended down to the page, so a half-transparent
        // background is laid over what is really behind it. The top of the tree starts from the
        // settings' background; a parent without facts gives an invalid colour.
        facts.background = parentFacts ? parentFacts->background : parent ? QColor() : settings_.backgroundColor;
        if (own.background) {
            facts.background = blend(*own.background, facts.background);
        }
        // A background on `html` or `body` is not a tint, since it colours the page as a whole.
        // Elsewhere one with some opacity tints the element and all below it, and recolour() then
        // keeps a custom text colour away.
        facts.tinted = (parentFacts && parentFacts->tinted)
            || (own.background && own.background->alphaF() > 0 && !nameFacts(*node).htmlOrBody);
        facts.imageBacked = (parentFacts && parentFacts->imageBacked) || own.imageBacked;
        facts.importantSize = (parentFacts && parentFacts->importantSize) || own.importantSize;
        // Once a parent is exempt, its whole subtree is, and exempts() is not asked again there.
        facts.exempt = (parentFacts && parentFacts->exempt) || exempts(*node, style, facts);
    }

    // Pass 2, children before parents: text and link counts decide the paragraph candidates.
    struct Record {
        qint64 text = 0;
        qint64 links = 0;
        qint64 ownText = 0;  // of the element's own text children
        bool hasBlock = false;
        bool candidate = false;
    };
    // Indexed like facts_, by document index.
    std::vector<Record> records;
    co_await detail::assignInSteps(checkpoint, records, document_->nodes().size());
    std::vector<const ReaderNode*> candidates;
    for (auto it = elements_.rbegin(); it != elements_.rend(); ++it) {
        if (auto wait = passCheckpoint(checkpoint)) {
            co_await std::move(*wait);
        }
        const ReaderNode* node = *it;
        Record& record = records[size_t(node->documentIndex())];
        for (const ReaderNode* child : node->children()) {
            // ownText leaves nested elements out, so that pass 3 credits each text to the size it
            // is really set in and counts it once.
            if (child->isText()) {
                const int length = trimmedLength(child->text());
                record.text += length;
                record.ownText += length;
                continue;
            }
            const StyleFacts& childStyle = styleFacts(styleOf(*child));
            const NameFacts& childName = nameFacts(*child);
            // Hidden elements and line breaks add neither text nor a block, so a `br` does not
            // stop its parent from being a candidate.
            if (childStyle.hidden || childName.lineBreak) {
                continue;
            }
            const Record& inner = records[size_t(child->documentIndex())];
            const bool block = childStyle.blockLevel;
            // The mark climbs through the ancestors while a block's text stays with the block. In
            // a `div` around a `p`, the `p` can become a candidate and the `div` cannot.
            record.hasBlock = record.hasBlock || inner.hasBlock || block;
            if (!block) {
                record.text += inner.text;
                // All text inside a link counts as linked; any other inline child passes on what
                // it has gathered itself.
                record.links += childName.link ? inner.text : inner.links;
            }
        }
        const ElementFacts& facts = facts_[size_t(node->documentIndex())];
        // Keeps out lists of links: of 100 units of text, 79 in links still pass and 80 do not,
        // since 80 < 80 is false.
        if (!facts.exempt && !record.hasBlock && record.text >= 1 && record.links < 0.8 * double(record.text)
            && (nameFacts(*node).paragraphName || styleFacts(*facts.style).displayBlock)) {
            record.candidate = true;
            candidates.push_back(node);
        }
    }

    // Pass 3: owners and the histogram of body text sizes.
    QHash<double, qint64> histogram;
    // QHash has no fixed order. Walking the sizes as they were first met, with a strict
    // comparison, gives a tie to the earlier size, the same on each run.
    QList<double> sizeOrder;
    for (const ReaderNode* node : elements_) {
        if (auto wait = passCheckpoint(checkpoint)) {
            co_await std::move(*wait);
        }
        // These owners come from candidates and are not final; they only decide whose text is
        // counted. A 16px paragraph with 90 units of its own and a 20px `span` of 10 adds 90 to
        // size 16 and 10 to size 20.
        const Record& record = records[size_t(node->documentIndex())];
        if (!assignOwner(*node, record.candidate)) {
            continue;
        }
        const qint64 sum = record.ownText;
        const double size = styleFacts(styleOf(*node)).size;
        if (sum > 0 && size > 0) {
            if (!histogram.contains(size)) {
                sizeOrder.append(size);
            }
            histogram[size] += sum;
        }
    }
    qint64 best = 0;
    for (const double size : sizeOrder) {
        if (histogram.value(size) > best) {
            best = histogram.value(size);
            bodyFontSize_ = size;
        }
    }
    // No owned text had a usable size, so the size of the body element is taken, or that of the
    // root when there is no body.
    if (best == 0) {
        const ReaderNode* body = document_->body();
        bodyFontSize_ = sizeOf(styleOf(body ? *body : document_->root()));
    }
    for (const ReaderNode* candidate : candidates) {
        if (auto wait = stepped()) {
            co_await std::move(*wait);
        }
        const double size = styleFacts(styleOf(*candidate)).size;
        // With a body size of 20, candidates from 16 to 24 stay paragraphs. A title set in a large
        // `div` falls out here.
        if (size >= 0.8 * bodyFontSize_ && size <= 1.2 * bodyFontSize_) {
            facts_[size_t(candidate->documentIndex())].paragraph = true;
        }
    }
    // Pass 4: owners from the final paragraphs.
    for (const ReaderNode* node : elements_) {
        if (auto wait = passCheckpoint(checkpoint)) {
            co_await std::move(*wait);
        }
        // Elements inside a dropped candidate lose it as their owner, unless a paragraph further
        // up takes its place.
        assignOwner(*node, facts_[size_t(node->documentIndex())].paragraph);
    }
    // Tens of megabytes for a long section: unmapped on the release thread.
    releaseAside(std::make_shared<std::pair<std::vector<Record>, std::vector<const ReaderNode*>>>(std::move(records),
                                                                                                 std::move(candidates)));
    styleFacts_.clear();
    nameFacts_.clear();
    prepared_ = true;
}

// Does one bounded piece of the release and answers whether to call again. Interned styles go
// first; then facts_ and computed_ are moved to the releasing tables in one call and emptied over
// the next ones; the sheet's memo goes last. The typography cannot be used for compute() once this
// has begun.
bool ReaderTypography::releaseBatch()
{
    prepared_ = false;
    alikeComputed_ = {};
    plainValues_ = {};
    pixelValues_ = {};
    sizesByText_.clear();
    styleFacts_.clear();
    nameFacts_.clear();
    // One style per element in a hostile section: the distinct ones go a batch at a time too.
    if (interned_.releaseBatch()) {
        return true;
    }
    if (!releasingFacts_.empty() || !releasingComputed_.isEmpty()) {
        constexpr qsizetype kBatch = 256;
        // The batch is let go of together, as a style table's batch is (style_release_batch.h).
        // Each pseudo-element key is held by the sheet's memo too, so the emptied entries
        // free no text when their table goes.
        std::vector<CssComputedStylePtr> taken;
        taken.reserve(size_t(kBatch));
        while (releasingFactsAt_ < releasingFacts_.size() && qsizetype(taken.size()) < kBatch) {
            // Entries without a style, such as those of text nodes, are stepped over and do not
            // count towards the batch.
            if (CssComputedStylePtr& style = releasingFacts_[releasingFactsAt_].style) {
                taken.push_back(std::move(style));
            }
            ++releasingFactsAt_;
        }
        // The computed styles wait until the facts are through. So an empty `taken` means that
        // both tables have been emptied.
        while (releasingFactsAt_ == releasingFacts_.size() && releasingComputedAt_ != releasingComputed_.end()
               && qsizetype(taken.size()) < kBatch) {
            taken.push_back(std::move(releasingComputedAt_.value()));
            ++releasingComputedAt_;
        }
        if (!taken.empty()) {
            releasingLeft_ -= qsizetype(taken.size());
            detail::countStyleSteps(quint64(taken.size()));
        } else {
            // Only emptied entries are left, keyed by node pointers and by pseudo-element
            // names the sheet's memo shares: freed on the release thread, since a long
            // section's table takes milliseconds to take apart.
            releaseAside(std::make_shared<std::pair<decltype(releasingFacts_), decltype(releasingComputed_)>>(
                std::exchange(releasingFacts_, {}), std::exchange(releasingComputed_, {})));
        }
        return true;
    }
    if (!facts_.empty() || !computed_.isEmpty()) {
        releaseElementTablesAside();
        releasingFacts_ = std::exchange(facts_, {});
        releasingComputed_ = std::exchange(computed_, {});
        releasingFactsAt_ = 0;
        // Taken after the exchange, since the iterator has to point into the table it will walk.
        // That table must not change until the walk is over.
        releasingComputedAt_ = releasingComputed_.begin();
        releasingLeft_ = heldStyles_ + releasingComputed_.size();
        heldStyles_ = 0;
        return true;
    }
    return styleSheet_->releaseMemoBatch();
}

void ReaderTypography::releaseElementTablesAside()
{
    // Node pointers only: nothing in them is shared with the tree or the styles. The facts
    // hold styles, so they go batch by batch and then aside with the computed styles.
    releaseAside(std::make_shared<decltype(elements_)>(std::exchange(elements_, {})));
}

QCoro::Task<> ReaderTypography::release(ReaderLayoutCheckpoint checkpoint)
{
    // Asked first too: the pass let go of its last shaping runs just before.
    do {
        if (auto wait = passCheckpoint(checkpoint)) {
            co_await std::move(*wait);
        }
    } while (releaseBatch());
}

void ReaderTypography::releaseLater(std::shared_ptr<ReaderTypography> typography)
{
    QObject* context = QCoreApplication::instance();
    if (!typography || !context || context->thread() != QThread::currentThread()) {
        return; // let go of here, at once
    }
    // A posted call per batch: events posted while the loop delivers are left for its next
    // turn, so each batch waits for everything else that was waiting.
    QMetaObject::invokeMethod(
        context,
        [typography = std::move(typography)]() mutable {
            // The posted call owns the typography and hands it on to the next one, so nobody else
            // has to keep it alive between batches.
            if (typography->releaseBatch()) {
                releaseLater(std::move(typography));
                return;
            }
            // A pass given up may leave its typography the last holder of a long section's
            // tree, which takes milliseconds to free: that goes to the release thread.
            ReaderDocumentPtr document = typography->document_;
            typography.reset();
            releaseDocumentAside(std::move(document));
        },
        Qt::QueuedConnection);
}

// Reads the parent's owner, so it has to be called parents first. In a paragraph with an `em`,
// both are owned by the paragraph. An exempt element has no owner, and as exemption is inherited,
// nothing below it has one either.
const ReaderNode* ReaderTypography::assignOwner(const ReaderNode& node, bool paragraph)
{
    ElementFacts& facts = facts_[size_t(node.documentIndex())];
    const ReaderNode* owner = nullptr;
    if (!facts.exempt) {
        owner = paragraph ? &node : (node.parent() ? facts_[size_t(node.parent()->documentIndex())].owner : nullptr);
    }
    facts.owner = owner;
    return owner;
}

// Without coverStyle a text-indent in the source's style wins, and the setting fills in only where
// there is none.
bool ReaderTypography::adjustsIndent(const ReaderNode& node) const
{
    const ElementFacts* facts = factsOf(node);
    return facts && facts->paragraph && (settings_.coverStyle || !facts->style || !(*facts->style)[u"text-indent"]);
}

bool ReaderTypography::reflowsPreformatted(const ReaderNode& node) const
{
    const ElementFacts* facts = factsOf(node);
    return node.localName() == u"pre" && facts && facts->wrappedProse && facts->paragraph;
}

bool ReaderTypography::isVerticalSource(const ReaderNode& node) const
{
    const ElementFacts* facts = factsOf(node);
    if (!facts || !facts->style) {
        return false;
    }
    const QString mode = (*facts->style)[u"writing-mode"].value_or(QString());
    return mode == u"vertical-rl" || mode == u"vertical-lr";
}

bool ReaderTypography::hasPseudoCandidates(const ReaderNode& node, const QString& pseudo) const
{
    return styleSheet_->hasPseudoCandidates(node, pseudo);
}

QStringList ReaderTypography::styleSheetErrors() const { return styleSheet_->errors(); }

// Does in steps what txtParagraphs() would otherwise do in one go on first use. The member is set
// only once all lines are read, so a run given up leaves nothing half done behind.
QCoro::Task<> ReaderTypography::prepareTxtParagraphs(ReaderLayoutCheckpoint checkpoint)
{
    if (txtParagraphs_) {
        co_return;
    }
    auto paragraphs = std::make_unique<TxtParagraphs>(*document_, TxtParagraphs::Deferred{});
    // Each line is read a stretch per step.
    detail::UnitSteps steps(checkpoint);
    while (!paragraphs->done()) {
        const QStringView line = paragraphs->nextLineText();
        int at = 0;
        do {
            if (auto wait = steps.ask()) {
                co_await std::move(*wait);
            }
            // An empty line has no stretch to take but still costs one unit, so a long run of
            // empty lines meets the checkpoint too. The do loop hands it to analyseLine() once.
            if (line.isEmpty()) {
                steps.spend(1);
            } else {
                at = steps.take(line, at, int(line.size()));
            }
            paragraphs->analyseLine(at);
        } while (at < int(line.size()));
    }
    txtParagraphs_ = std::move(paragraphs);
}

const TxtParagraphs& ReaderTypography::txtParagraphs()
{
    if (!txtParagraphs_) {
        txtParagraphs_ = std::make_unique<TxtParagraphs>(*document_);
    }
    return *txtParagraphs_;
}

// Choices are mostly read from the cascaded style `s`, which stays as it is, while changes go to
// its copy `v`. Later settings therefore override earlier ones, and the order of the blocks
// matters. A pseudo-element has its own cascade but uses the facts of its element.
CssComputedStylePtr ReaderTypography::compute(const ReaderNode& node, const std::optional<QString>& pseudo)
{
    const ElementFacts* facts = prepared_ ? factsOf(node) : nullptr;
    // Also reached for text nodes, for nodes of another document and after a release has begun.
    if (!facts || !facts->style) {
        throw ArgumentError(QStringLiteral("Typography node is not a prepared element"));
    }
    const auto key = std::make_pair(&node, pseudo.value_or(QString()));
    if (const auto found = computed_.constFind(key); found != computed_.constEnd()) {
        return found.value();
    }
    const CssComputedStylePtr own = facts->style;
    NodeInputs inputs;
    // Pseudo-elements stay out of the sharing: their cascade is asked for with the node itself, so
    // equal inputs here do not promise an equal result.
    if (!pseudo) {
        inputs = inputsOf(node);
        // An earlier element alike in all that the rest of this reads of the node.
        const auto alike = alikeComputed_.find(alikeKey(node, own, inputs));
        if (alike != alikeComputed_.end()) {
            computed_.insert(key, alike->second.result);
            return alike->second.result;
        }
    }
    const CssComputedStylePtr base = pseudo ? styleSheet_->compute(node, environment_, own, pseudo) : own;
    const CssComputedStyle& s = *base;
    CssValueMap v = s.values();
    const bool cover = settings_.coverStyle;
    const ReaderNode* owner = facts->owner;

    if (facts->wrappedProse && owner) {
        // Pre-line keeps the line breaks of the source, folds runs of spaces and lets long lines
        // wrap.
        v.set(QStringLiteral("white-space"), plainValue(QStringLiteral("pre-line")));
    }
    const QString mode = s[u"writing-mode"].value_or(QString());
    if (mode == u"vertical-rl" || mode == u"vertical-lr") {
        const auto& sources = mode == u"vertical-rl" ? rlSources : lrSources;
        for (int i = 0; i < 4; ++i) {
            const QString side = QStringLiteral("margin-") + QLatin1String(sides[i]);
            const QString source = QStringLiteral("margin-") + QLatin1String(sources[i]);
            const CssValuePtr* sourceValue = s.values().find(source);
            const CssValuePtr* ownValue = s.values().find(side);
            // Reads from `s`, so a side already moved does not feed a later one. With only
            // margin-right declared in vertical-rl, the top takes its value; the right side then
            // finds no declared margin-bottom and is removed, as its value has moved.
            if (s.declared().contains(source) && sourceValue) {
                v.set(side, *sourceValue);
            } else if (s.declared().contains(side) || !ownValue) {
                v.remove(side);
            } else {
                v.set(side, *ownValue);
            }
        }
    }
    if (settings_.fontWeight && (cover || !s[u"font-weight"])) {
        v.set(QStringLiteral("font-weight"), plainValue(QString::number(*settings_.fontWeight)));
    }
    // With coverStyle the spacing is written even when it is 0. Without it, a setting of 0 changes
    // nothing and an important value of the source stays.
    if ((settings_.letterSpacing != 0 || cover) && !(!cover && isImportant(s, u"letter-spacing"))) {
        v.set(QStringLiteral("letter-spacing"), plainValue(number(settings_.letterSpacing) + QStringLiteral("em")));
    }
    // Scales all sizes by one factor, so their proportions stay: a setting of 20 over a body size
    // of 16 gives 1.25, and a 24px heading becomes 30px.
    double k = bodyFontSize_ > 0 ? settings_.fontSize / bodyFontSize_ : 1;
    // An important size here or on an ancestor stays unscaled, so the sizes that build on it are
    // left alone as well.
    if (!cover && facts->importantSize) {
        k = 1;
    }
    const double e = sizeOf(s);
    if (cover || !isImportant(s, u"font-size")) {
        v.set(QStringLiteral("font-size"), pixelValue(e * k));
    }
    const QString lineHeight = s[u"line-height"].value_or(QString());
    // A pixel height does not follow the font size by itself, so it is scaled along; numbers and
    // relative values need no change.
    if (lineHeight.endsWith(QLatin1String("px"))) {
        bool ok = false;
        const double px = lineHeight.chopped(2).toDouble(&ok);
        if (ok) {
            v.set(QStringLiteral("line-height"), pixelValue(px * k));
        }
    }
    const bool bodySized = e >= 0.8 * bodyFontSize_ && e <= 1.2 * bodyFontSize_;
    // Owned text far from the body size keeps its own line height, as the setting is meant for
    // running text. The other branch only fills in a missing or `normal` one.
    if (!pseudo && owner && bodySized && (cover || !isImportant(s, u"line-height"))) {
        v.set(QStringLiteral("line-height"), plainValue(number(settings_.lineHeight)));
    } else if (!v.contains(u"line-height") || (*v.find(u"line-height"))->text() == u"normal") {
        v.set(QStringLiteral("line-height"), plainValue(QStringLiteral("1.2")));
    }
    if (!pseudo && facts->paragraph) {
        if (!s[u"text-align"]) {
            v.set(QStringLiteral("text-align"), plainValue(QStringLiteral("justify")));
        }
        // Looks in `v`, so in a vertical source the margin judged is the one moved to this side.
        const auto keepsImportant = [&](QStringView property) {
            const CssValuePtr* value = v.find(property);
            return !cover && value && (*value)->important();
        };
        if (!keepsImportant(u"margin-top")) {
            v.set(QStringLiteral("margin-top"), plainValue(QStringLiteral("0")));
        }
        if (!keepsImportant(u"margin-bottom")) {
            // Written in pixels from the setting's font size, so a paragraph a little larger or
            // smaller than the rest gets the same gap: 0.5 at a size of 20 is 10px.
            v.set(QStringLiteral("margin-bottom"),
                  pixelValue(settings_.paragraphSpacing * settings_.fontSize));
        }
        if (adjustsIndent(node)) {
            v.set(QStringLiteral("text-indent"), pixelValue(settings_.textIndent * settings_.fontSize));
        }
    }
    // CSS inherits text-indent, which would push a centred heading off its middle; one the heading
    // declares itself is kept.
    if (!pseudo && s[u"text-align"] == QStringLiteral("center") && isHeading(node)
        && !s.declared().contains(QStringLiteral("text-indent"))) {
        v.set(QStringLiteral("text-indent"), plainValue(QStringLiteral("0")));
    }
    // Comes after the general steps and replaces their values. The size starts from the setting,
    // not from the scaled one, so the factor k is not applied twice.
    if (!pseudo && node.localName() == u"h2" && TxtDocument::ownsDocument(*document_)) {
        v.set(QStringLiteral("font-size"), pixelValue(settings_.fontSize * settings_.txtTitleScale));
        v.set(QStringLiteral("text-align"), plainValue(settings_.txtTitleCentered ? QStringLiteral("center") : QStringLiteral("start")));
        v.set(QStringLiteral("font-weight"), plainValue(settings_.txtTitleBold ? QStringLiteral("700") : QStringLiteral("400")));
        v.set(QStringLiteral("text-indent"), plainValue(QStringLiteral("0")));
    }
    recolour(node, s, pseudo, v);

    CssComputedStylePtr result =
        interned_.intern(std::make_shared<const CssComputedStyle>(std::move(v), s.declared(), s.decorationLines()));
    computed_.insert(key, result);
    if (!pseudo) {
        // Bounded: a section of ever new combinations starts the table afresh.
        constexpr std::size_t kMaxAlike = 4096;
        if (alikeComputed_.size() >= kMaxAlike) {
            alikeComputed_.clear();
        }
        // The key holds `own` as a bare address. The entry keeps that style alive, so no other
        // style can take the address while the entry stands.
        alikeComputed_.emplace(alikeKey(node, own, inputs), Alike{own, result});
    }
    return result;
}

// Has to cover whatever compute() and recolour() read from the facts besides the style; a fact
// read there and missing here would hand one element the result of another. `wrapped` is narrowed
// to owned elements because compute() reads it only for those, which lets more elements share.
ReaderTypography::NodeInputs ReaderTypography::inputsOf(const ReaderNode& node) const
{
    NodeInputs out;
    const ElementFacts* facts = factsOf(node);
    if (!facts) {
        return out;
    }
    out.owned = facts->owner != nullptr;
    out.wrapped = out.owned && facts->wrappedProse;
    out.importantSize = facts->importantSize;
    out.paragraph = facts->paragraph;
    out.indent = adjustsIndent(node);
    out.tinted = facts->tinted;
    out.imageBacked = facts->imageBacked;
    out.background = facts->background;
    return out;
}

// Replaces near-grey text colours by the setting's. A custom colour applies wherever no tint lies
// behind the text; without one, only dark mode on a dark background does. It reads the cascaded
// style, so what compute() set before has no say.
void ReaderTypography::recolour(const ReaderNode& node, const CssComputedStyle& base,
                                const std::optional<QString>& pseudo, CssValueMap& values) const
{
    const ElementFacts* facts = factsOf(node);
    QColor background = facts ? facts->background : QColor();
    std::optional<QColor> pseudoBackground;
    if (pseudo) {
        pseudoBackground = colourOf(base, u"background-color");
        if (pseudoBackground) {
            background = blend(*pseudoBackground, background);
        }
    }
    const bool custom = settings_.customTextColor;
    const bool unconditional
        = custom && !(facts && facts->tinted) && !(pseudoBackground && pseudoBackground->alphaF() != 0);
    const bool applies = custom ? unconditional : settings_.isDark && luminance(background) < 0.2;
    // The brightness of an image is not known from its style, so text over one keeps its colours.
    if (!applies || (facts && facts->imageBacked) || !base.urls(u"background-image").isEmpty()) {
        return;
    }
    const QColor& text = settings_.textColor;
    for (const QString& property : {QStringLiteral("color"), QStringLiteral("-webkit-text-fill-color")}) {
        const auto colour = colourOf(base, property);
        if (!colour || colour->alphaF() == 0) {
            continue;
        }
        // In the dark case without a custom colour, text that is already light enough stays as it
        // is.
        if (!unconditional && luminance(*colour) > 0.35) {
            continue;
        }
        // The distance between the strongest and the weakest channel tells grey from a chosen
        // colour. With channels 40, 40, 60 it is 20/255, about 0.08, and the text is recoloured;
        // with 120, 40, 40 it is about 0.31 and the red stays.
        const double spread = std::max({colour->redF(), colour->greenF(), colour->blueF()})
            - std::min({colour->redF(), colour->greenF(), colour->blueF()});
        if (spread > 0.12) {
            continue;
        }
        // The alphas are multiplied, so text the source shows at half strength stays at half
        // strength.
        values.set(property, plainValue(QStringLiteral("rgba(%1,%2,%3,%4)")
                                       .arg(number(text.redF() * 255), number(text.greenF() * 255),
                                            number(text.blueF() * 255), number(text.alphaF() * colour->alphaF()))));
    }
}

CssValuePtr ReaderTypography::plainValue(const QString& text) const
{
    // Bounded: a book of many distinct colours and sizes starts the table afresh.
    constexpr qsizetype kMaxPlainValues = 1024;
    if (const auto it = plainValues_.constFind(text); it != plainValues_.constEnd()) {
        return it.value();
    }
    // Values already handed out stay valid, since their holders share them; only the lookup starts
    // afresh.
    if (plainValues_.size() >= kMaxPlainValues) {
        plainValues_.clear();
    }
    return plainValues_.insert(text, std::make_shared<const CssValue>(text)).value();
}

// Keyed by the exact bits of the number, so a hit skips the formatting. 0.0 and -0.0 get an entry
// each, and a NaN finds itself again, which it would not by comparison.
CssValuePtr ReaderTypography::pixelValue(double pixels) const
{
    constexpr qsizetype kMaxPixelValues = 1024;
    const quint64 bits = std::bit_cast<quint64>(pixels);
    if (const auto it = pixelValues_.constFind(bits); it != pixelValues_.constEnd()) {
        return it.value();
    }
    if (pixelValues_.size() >= kMaxPixelValues) {
        pixelValues_.clear();
    }
    return pixelValues_.insert(bits, std::make_shared<const CssValue>(number(pixels) + QStringLiteral("px"))).value();
}

bool ReaderTypography::isHeading(const ReaderNode& node)
{
    return isHeadingName(node.localName()) || node.attribute(u"role") == QStringLiteral("heading");
}

// `h2` is told apart from other headings because compute() treats it differently in a TXT
// document.
ReaderTypography::AlikeKey ReaderTypography::alikeKey(const ReaderNode& node, const CssComputedStylePtr& own,
                                                      const NodeInputs& inputs)
{
    return AlikeKey{own.get(), inputs, isHeading(node), node.localName() == u"h2"};
}

size_t ReaderTypography::AlikeKeyHash::operator()(const AlikeKey& key) const
{
    const NodeInputs& in = key.inputs;
    // Each flag has a bit of its own: owned and paragraph alone give 2 + 8 = 10. A new flag needs
    // the next free bit.
    const int flags = int(in.wrapped) | int(in.owned) << 1 | int(in.importantSize) << 2 | int(in.paragraph) << 3
                      | int(in.indent) << 4 | int(in.tinted) << 5 | int(in.imageBacked) << 6 | int(key.heading) << 7
                      | int(key.h2) << 8;
    // The spec is hashed beside the colour because an invalid colour and opaque black have the
    // same rgba().
    return qHashMulti(0, key.own, flags, in.background.rgba(), in.background.spec());
}
