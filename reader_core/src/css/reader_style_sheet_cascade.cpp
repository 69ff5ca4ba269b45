// The cascade half of ReaderStyleSheet: defaults, matching rules, the style attribute,
// keywords, var() and the absolute font size.
#include "reader_core/src/css/reader_style_sheet.h"
#include "reader_core/src/css/style_release_batch.h"

#include "reader_core/src/css/css_length.h"
#include "reader_core/src/css/css_media.h"
#include "reader_core/src/css/css_rule_index.h"
#include "reader_core/src/css/css_selector_matcher.h"
#include "reader_core/src/css/css_words.h"
#include "reader_core/src/css/declaration_collector.h"
#include "reader_core/src/css/number_text_memo.h"
#include "reader_core/src/css/parsed_reader_css.h"
#include "reader_core/src/document/reader_node.h"

#include <QHashFunctions>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {

// var() chains and the texts they build are bounded: book CSS is untrusted.
constexpr int kMaxVariableDepth = 64;
// Checked whenever a replacement has been added; the text behind the last reference is not
// measured.
constexpr qsizetype kMaxVariableText = 65536;
// Characters read and written by all var() substitutions of one computed style.
constexpr qint64 kVariableWorkBudget = 1 << 20;

// What a child takes over from its parent when nothing sets it. text-decoration is absent on
// purpose of the scheme: its lines travel separately, through decorationLines().
const QSet<QString>& inheritedProperties()
{
    static const QSet<QString> names{
        QStringLiteral("color"),          QStringLiteral("font-family"),   QStringLiteral("font-size"),
        QStringLiteral("font-style"),     QStringLiteral("font-weight"),   QStringLiteral("font-variant"),
        QStringLiteral("line-height"),    QStringLiteral("letter-spacing"), QStringLiteral("word-spacing"),
        QStringLiteral("text-align"),     QStringLiteral("text-indent"),   QStringLiteral("text-transform"),
        QStringLiteral("text-shadow"),    QStringLiteral("white-space"),   QStringLiteral("direction"),
        QStringLiteral("writing-mode"),   QStringLiteral("visibility"),    QStringLiteral("list-style-type"),
        QStringLiteral("text-orientation"), QStringLiteral("hyphens"),     QStringLiteral("word-break"),
        QStringLiteral("overflow-wrap"),  QStringLiteral("-webkit-text-fill-color"),
        QStringLiteral("-webkit-text-stroke-width"), QStringLiteral("-webkit-text-stroke-color")};
    return names;
}

// Custom properties inherit whatever their name, so the prefix alone decides for them.
bool isInherited(const QString& property)
{
    return property.startsWith(QLatin1String("--")) || inheritedProperties().contains(property);
}

// Where the value now held for a property came from. A challenger is compared by importance first,
// then by specificity, then by order.
struct Priority {
    bool important;
    CssSelectorWeight specificity;
    qint64 order;
};

class Cascade {
public:
    CssValueMap values;
    // Holds a record just for properties that a declaration has set. Inherited and built-in values
    // have none and so lose to any declaration; the keys later become the style's declared set.
    QHash<QString, Priority> priorities;

    // Take an element that matches `p {color: red !important}` and `#a {color: blue}`: red stays,
    // since importance is compared before specificity. With all else equal the later order wins,
    // and an equal order replaces too, so of two declarations in one rule the last one counts.
    void apply(const detail::CssDeclaration& declaration, CssSelectorWeight specificity, qint64 order)
    {
        const auto it = priorities.constFind(declaration.property);
        if (it != priorities.constEnd()) {
            const Priority& record = it.value();
            if (record.important != declaration.important) {
                if (record.important) {
                    return;
                }
            } else if (record.specificity > specificity
                       || (record.specificity == specificity && record.order > order)) {
                return;
            }
        }
        priorities.insert(declaration.property, {declaration.important, specificity, order});
        // Declared values are stored without importance: only an important one needs a copy.
        if (declaration.value->important() == declaration.important) {
            values.set(declaration.property, declaration.value);
            return;
        }
        values.set(declaration.property, std::make_shared<const CssValue>(declaration.value->text(),
                                                                          declaration.value->basePath(),
                                                                          declaration.important));
    }
};

// var() references of one computed style. Each custom property is substituted once and
// remembered, and all substitutions share one budget of text: without both, a chain of
// properties that each use the one before twice costs work exponential in its length.
class VariableSubstitution {
public:
    // Keeps a reference, so the map must outlive this object. Changes made to the map while it is
    // in use are seen by later lookups, but not by what is remembered: that is what forget() is
    // for.
    explicit VariableSubstitution(const CssValueMap& values) : values_(values) {}

    // Replaces the references from left to right and gives none for the whole text as soon as one
    // fails. With `--a: 2px` and no `--b`, the text `var(--a) solid var(--b, red)` becomes `2px
    // solid red`; without the fallback it would be none. `substituting` holds the names being
    // resolved further out.
    std::optional<QString> substitute(const QString& text, QSet<QString>& substituting)
    {
        static const QRegularExpression reference(QStringLiteral(R"(var\(\s*(--[\w-]+)\s*(?:,\s*([^()]*))?\))"),
                                                     QRegularExpression::CaseInsensitiveOption);
        // Each level of nesting adds one name to the set, so its size is the depth.
        if (substituting.size() > kMaxVariableDepth) {
            depthCapped_ = true;
            return std::nullopt;
        }
        if (!spend(text.size())) {
            return std::nullopt;
        }
        QString out;
        qsizetype last = 0;
        auto it = reference.globalMatch(text);
        while (it.hasNext()) {
            const auto match = it.next();
            const QString name = match.captured(1);
            // A cycle: with `--a: var(--b)` and `--b: var(--a)`, resolving `--b` leads to `--a`
            // and back to `--b`, which is still in the set. The failure then passes up through
            // both.
            if (substituting.contains(name)) {
                return std::nullopt;
            }
            std::optional<QString> replacement;
            if (const CssValuePtr* value = values_.find(name)) {
                replacement = resolved(name, (*value)->text(), substituting);
            } else if (match.hasCaptured(2)) {
                replacement = match.captured(2); // holds no parenthesis, so no var() either
            }
            if (!replacement) {
                return std::nullopt;
            }
            out += QStringView(text).mid(last, match.capturedStart(0) - last);
            out += *replacement;
            last = match.capturedEnd(0);
            // Each text is charged when it is read and each replacement again when it is copied,
            // so many uses of one long remembered value run into the budget as well.
            if (out.size() > kMaxVariableText || !spend(replacement->size())) {
                return std::nullopt;
            }
        }
        out += QStringView(text).mid(last);
        return out;
    }

    // Whether a custom property or its value changed, so that what was remembered of it
    // and of its users no longer holds.
    void forget() { memo_.clear(); }

private:
    // Failures are remembered like texts, so a property that cannot be resolved is not tried again
    // for each of its users.
    std::optional<QString> resolved(const QString& name, const QString& text, QSet<QString>& substituting)
    {
        const auto known = memo_.constFind(name);
        if (known != memo_.constEnd()) {
            return known.value();
        }
        // The flag is cleared to learn whether this very text runs into the cap. Joined with its
        // earlier state at the end, it also keeps the names further out from being remembered.
        const bool cappedBefore = depthCapped_;
        depthCapped_ = false;
        substituting.insert(name);
        auto result = substitute(text, substituting);
        substituting.remove(name);
        // A result cut short by the depth cap depends on how deep the name was met.
        if (!depthCapped_) {
            memo_.insert(name, result);
        }
        depthCapped_ = depthCapped_ || cappedBefore;
        return result;
    }

    // The budget is never refilled, not even by forget(): once it is below zero, all further
    // substitutions of this style fail.
    bool spend(qsizetype characters)
    {
        budget_ -= characters;
        return budget_ >= 0;
    }

    const CssValueMap& values_;
    QHash<QString, std::optional<QString>> memo_;
    qint64 budget_ = kVariableWorkBudget;
    bool depthCapped_ = false;
};

// The shortest text that reads back as the same double, whole numbers with ".0".
QString pixelText(double value)
{
    return memoisedNumberText(value, [](double number) -> QString {
        QString text = QString::number(number, 'g', QLocale::FloatingPointShortest);
        // 16 reads as `16` and becomes `16.0px`, while 17.5 stays `17.5px`. Behind an exponent,
        // `.0` would no longer make a number.
        if (!text.contains(u'.') && !text.contains(u'e') && !text.contains(QLatin1String("inf"))
            && !text.contains(QLatin1String("nan"))) {
            text += QLatin1String(".0");
        }
        return text + QLatin1String("px");
    });
}

// Accepts `1.5`, `2.`, `.5` and a sign or blanks around them, but no unit, percent sign or
// exponent: `1.5em` and `150%` are not plain.
bool isPlainNumber(const QString& text)
{
    static const QRegularExpression number(QStringLiteral(R"(^\s*[+-]?(?:\d+(?:\.\d*)?|\.\d+)\s*$)"));
    return number.match(text).hasMatch();
}

// Runs to the end instead of stopping at the first hit, because later entries replace earlier
// ones: for `li`, display is first `block` and then `list-item`, and the answer is `list-item`.
std::optional<QString> defaultOf(const ReaderStyleSheet::Defaults& defaults, const QString& property)
{
    std::optional<QString> found;
    for (const auto& [name, value] : defaults) {
        if (name == property) {
            found = value;
        }
    }
    return found;
}

} // namespace

// Must go on covering just what the key's equality compares. Node and parent count by address, not
// by content.
size_t ReaderStyleSheet::CacheKeyHash::operator()(const CacheKey& key) const
{
    return qHashMulti(0, key.node, key.parent, key.environment.width, key.environment.height,
                      key.environment.fontSize, key.environment.dark, key.pseudo, key.hasPseudo);
}

namespace {

// Two elements of one parent that only their place among the siblings tells apart.
bool cascadeLikeSiblings(const ReaderNode& a, const ReaderNode& b)
{
    // Two elements without a parent would pass this test, but compute() asks only for elements
    // that have one.
    if (a.parent() != b.parent() || !a.isElement() || !b.isElement()) {
        return false;
    }
    if (&a.name() != &b.name() && a.name() != b.name()) {
        return false;
    }
    if (&a.namespaceUri() != &b.namespaceUri() && a.namespaceUri() != b.namespaceUri()) {
        return false;
    }
    return &a.attributes() == &b.attributes() || a.attributes() == b.attributes();
}

} // namespace

// Looks for the element's own memo entry first, then for a remembered sibling that no rule can
// tell apart, and only then calls cascade(), which can still reuse a style made of the same
// inputs. The element is known by its address alone, so the memo must not be used beyond the life
// of its document.
CssComputedStylePtr ReaderStyleSheet::compute(const ReaderNode& element, const CssEnvironment& environment,
                                              const CssComputedStylePtr& parent,
                                              const std::optional<QString>& pseudo)
{
    CacheKey key{&element, parent.get(), environment, pseudo.value_or(QString()), pseudo.has_value()};
    MemoShard& shard = memoShard(element);
    const auto it = shard.find(key);
    if (it != shard.end()) {
        return it->second.style;
    }
    CssComputedStylePtr style;
    // The remembered entries carry no pseudo-element, so a pseudo-element must not take one; a
    // root has no siblings to share with.
    LastCascaded* last = pseudo || !element.parent() ? nullptr : lastCascadedLike(element, parent, environment);
    if (last) {
        last->used = ++cascadeClock_;
        detail::countStyleSteps(1);
        errors_.append(last->errors);
        style = last->style;
    } else {
        bool siblingFree = false;
        QStringList attributeErrors;
        style = cascade(element, environment, parent, pseudo, siblingFree, attributeErrors, true);
        if (!pseudo && element.parent() && siblingFree) {
            leastRecentCascade()
                = LastCascaded{&element, parent, environment, style, std::move(attributeErrors), ++cascadeClock_};
        }
    }
    shard.emplace(std::move(key), Memo{parent, style});
    return style;
}

// The pointers and the environment are compared before names and attributes, so most of the
// sixteen entries are usually ruled out cheaply.
ReaderStyleSheet::LastCascaded* ReaderStyleSheet::lastCascadedLike(const ReaderNode& element,
                                                                   const CssComputedStylePtr& parent,
                                                                   const CssEnvironment& environment)
{
    for (LastCascaded& last : lastCascaded_) {
        if (last.element && last.element->parent() == element.parent() && last.parent == parent
            && last.environment == environment && cascadeLikeSiblings(*last.element, element)) {
            return &last;
        }
    }
    return nullptr;
}

// A slot not yet used has `used` at 0 while the clock hands out numbers from 1 up, so empty slots
// are filled before a remembered one is overwritten.
ReaderStyleSheet::LastCascaded& ReaderStyleSheet::leastRecentCascade()
{
    return *std::min_element(lastCascaded_.begin(), lastCascaded_.end(),
                             [](const LastCascaded& a, const LastCascaded& b) { return a.used < b.used; });
}

// Goes in a fixed order: the small helper tables whole, then the interned styles batch by batch,
// then the shards. The helpers are bounded (16 entries, one parent, at most 2048 cascades), so
// clearing them in one go stays a limited step; on later batches they are empty unless new styles
// were computed in between.
bool ReaderStyleSheet::releaseMemoBatch()
{
    lastCascaded_ = {};
    inherited_ = {};
    cascades_.clear();
    // One style per element in a hostile section: the distinct ones go a batch at a time too.
    if (interned_.releaseBatch()) {
        // The shards wait for a later call, so that one batch does not pay for both.
        return true;
    }
    for (MemoShard& shard : computedCache_) {
        if (!shard.empty()) {
            // One shard per call, even when it holds little: the batch may be short but never adds
            // up over shards.
            detail::eraseStyleBatch(shard);
            break;
        }
    }
    return !memoEmpty();
}

ReaderStyleSheet::MemoShard& ReaderStyleSheet::memoShard(const ReaderNode& element)
{
    // Spread by a multiplicative hash: elements and text nodes alternate, so the plain index
    // would leave every other shard empty and overfill the rest past their room.
    const quint64 index = quint64(std::max(0, element.documentIndex()));
    // The top four bits of the product pick the shard: places 1, 2 and 3 go to shards 9, 3 and 13.
    // A negative place counts as 0, which is shard 0.
    return computedCache_[std::size_t((index * 0x9E3779B97F4A7C15ull) >> 60) % kMemoShards];
}

bool ReaderStyleSheet::memoEmpty() const
{
    return std::all_of(computedCache_.begin(), computedCache_.end(), [](const MemoShard& shard) { return shard.empty(); });
}

std::size_t ReaderStyleSheet::memoRoom() const
{
    std::size_t buckets = 0;
    for (const MemoShard& shard : computedCache_) {
        buckets += shard.bucket_count();
    }
    return buckets;
}

QCoro::Task<> ReaderStyleSheet::reserveMemo(std::size_t styles, CssCheckpoint checkpoint)
{
    // About this many buckets (a pointer each) are made, or entries moved, between two
    // checkpoints; a short section's room is made in one go.
    constexpr std::size_t kBucketsPerStep = 32 * 1024;
    // One more than the even share, so the division never rounds the room down: 1600 styles ask
    // for 101 per shard.
    const std::size_t perShard = styles / kMemoShards + 1;
    std::size_t sinceAsked = 0;
    for (MemoShard& shard : computedCache_) {
        const std::size_t wanted = shard.size() + perShard;
        // A shard with room to spare is left as it is: reserving less than its room would
        // shrink its table, a rehash of every bucket a longer section made. One that grows
        // makes its whole table again and moves every entry it holds (the other sections'
        // styles, in a sheet that every section shares).
        if (double(wanted) <= double(shard.max_load_factor()) * double(shard.bucket_count())) {
            continue;
        }
        // With 80000 styles and an empty memo each shard costs 5001. Six of them make 30006, and
        // the seventh would pass 32768, so the checkpoint is asked before it.
        const std::size_t cost = wanted + shard.size();
        // The first test makes sure that at least one shard is done between two checkpoints, even
        // if it alone costs more than a step.
        if (sinceAsked > 0 && sinceAsked + cost > kBucketsPerStep && checkpoint) {
            if (auto wait = checkpoint()) {
                co_await std::move(*wait);
            }
            sinceAsked = 0;
        }
        shard.reserve(wanted);
        sinceAsked += cost;
    }
}

QCoro::Task<> ReaderStyleSheet::releaseMemo(CssCheckpoint checkpoint)
{
    // Asks the memo itself, not the batch's answer, because styles may be memoised while a
    // checkpoint is awaited, and these have to go too. If the checkpoint throws, what is left
    // stays in the memo and can be released later.
    while (!memoEmpty()) {
        if (releaseMemoBatch() && checkpoint) {
            if (auto wait = checkpoint()) {
                co_await std::move(*wait);
            }
        }
    }
}

// Entries are appended, never replaced, so a property can be there twice and readers have to let
// the last one win. Any attribute newly read here must also be known to defaultValues(), which
// would otherwise hand one element's defaults to others of its tag.
ReaderStyleSheet::Defaults ReaderStyleSheet::defaults(const ReaderNode& element)
{
    static const QSet<QString> blocks{
        QStringLiteral("html"),   QStringLiteral("body"),   QStringLiteral("div"),        QStringLiteral("p"),
        QStringLiteral("section"), QStringLiteral("article"), QStringLiteral("aside"),    QStringLiteral("nav"),
        QStringLiteral("header"), QStringLiteral("footer"), QStringLiteral("main"),       QStringLiteral("figure"),
        QStringLiteral("figcaption"), QStringLiteral("h1"), QStringLiteral("h2"),         QStringLiteral("h3"),
        QStringLiteral("h4"),     QStringLiteral("h5"),     QStringLiteral("h6"),         QStringLiteral("ul"),
        QStringLiteral("ol"),     QStringLiteral("li"),     QStringLiteral("dl"),         QStringLiteral("dt"),
        QStringLiteral("dd"),     QStringLiteral("pre"),    QStringLiteral("blockquote"), QStringLiteral("table"),
        QStringLiteral("tr"),     QStringLiteral("hr"),     QStringLiteral("center")};
    static const QSet<QString> hiddenTags{QStringLiteral("head"),  QStringLiteral("script"), QStringLiteral("style"),
                                          QStringLiteral("title"), QStringLiteral("meta"),   QStringLiteral("link"),
                                          QStringLiteral("template")};
    static const QSet<QString> sizedTags{QStringLiteral("img"), QStringLiteral("svg"), QStringLiteral("table"),
                                         QStringLiteral("td"),  QStringLiteral("th"),  QStringLiteral("col"),
                                         QStringLiteral("colgroup")};
    const QString tag = element.localName().toString().toLower();
    Defaults out;
    // No element gets more than this many: one allocation, not one per doubling.
    constexpr std::size_t kMostDefaults = 10;
    out.reserve(kMostDefaults);
    auto set = [&](const char* property, const char* value) {
        out.emplace_back(QString::fromLatin1(property), QString::fromLatin1(value));
    };
    set("display", blocks.contains(tag) ? "block" : "inline");
    // `hr` has two letters as well; the digit test keeps it out and the index within 0 to 5, so
    // `h3` takes the third size, 1.17em.
    if (tag.size() == 2 && tag[0] == u'h' && tag[1] >= u'1' && tag[1] <= u'6') {
        static const char* const sizes[] = {"2em", "1.5em", "1.17em", "1em", ".83em", ".67em"};
        set("font-weight", "bold");
        set("font-size", sizes[tag[1].unicode() - u'1']);
        set("margin-top", ".67em");
        set("margin-bottom", ".67em");
    }
    if (tag == QLatin1String("p")) {
        set("margin-top", "1em");
        set("margin-bottom", "1em");
    }
    if (tag == QLatin1String("hr")) {
        set("margin-top", ".5em");
        set("margin-bottom", ".5em");
    }
    if (tag == QLatin1String("pre")) {
        set("white-space", "pre");
        set("font-family", "monospace");
    }
    if (tag == QLatin1String("blockquote")) {
        set("margin-left", "2em");
        set("margin-right", "2em");
    }
    if (tag == QLatin1String("li")) {
        set("display", "list-item");
    }
    if (tag == QLatin1String("ul") || tag == QLatin1String("ol")) {
        set("padding-left", "2em");
        set("list-style-type", tag == QLatin1String("ul") ? "disc" : "decimal");
    }
    if (tag == QLatin1String("table")) {
        set("display", "table");
    }
    if (tag == QLatin1String("tr")) {
        set("display", "table-row");
    }
    if (tag == QLatin1String("td") || tag == QLatin1String("th")) {
        set("display", "table-cell");
    }
    if (tag == QLatin1String("th") || tag == QLatin1String("b") || tag == QLatin1String("strong")) {
        set("font-weight", "bold");
    }
    if (tag == QLatin1String("i") || tag == QLatin1String("em") || tag == QLatin1String("cite")) {
        set("font-style", "italic");
    }
    if (tag == QLatin1String("small")) {
        set("font-size", ".8em");
    }
    if (tag == QLatin1String("sub") || tag == QLatin1String("sup")) {
        set("font-size", ".75em");
        set("vertical-align", tag == QLatin1String("sub") ? "sub" : "super");
    }
    // An `a` without href is a mere anchor and gets no underline.
    if (tag == QLatin1String("u") || (tag == QLatin1String("a") && element.attribute(u"href"))) {
        set("text-decoration", "underline");
    }
    if (tag == QLatin1String("s") || tag == QLatin1String("del")) {
        set("text-decoration", "line-through");
    }
    // Comes after the other display entries so that it beats them: a hidden `li` ends with `none`,
    // not `list-item`. A declaration in the book's CSS can still override it.
    if (hiddenTags.contains(tag) || element.attribute(u"hidden")) {
        set("display", "none");
    }
    // The attribute's text is taken over as written: `width="50"` gives the value `50`, with no
    // unit added. Being a default, it yields to any declaration.
    auto presentational = [&](QStringView attribute, const char* property) {
        if (const auto value = element.attribute(attribute)) {
            out.emplace_back(QString::fromLatin1(property), *value);
        }
    };
    if (sizedTags.contains(tag)) {
        presentational(u"width", "width");
        presentational(u"height", "height");
    }
    presentational(u"align", "text-align");
    presentational(u"bgcolor", "background-color");
    presentational(u"color", "color");
    return out;
}

std::shared_ptr<const ReaderStyleSheet::DefaultValues> ReaderStyleSheet::defaultValues(const ReaderNode& element)
{
    // The attributes defaults() reads besides the tag: with none of the presentational ones,
    // the tag and whether href and hidden are there decide.
    constexpr qsizetype kMaxDefaultShapes = 1024;
    bool presentational = false;
    size_t flags = 0;
    // href adds 1 and hidden adds 2, so an element with both has 3; the sum picks one of the four
    // tables below.
    for (const auto& [name, value] : element.attributes()) {
        if (name == u"href") {
            flags |= 1;
        } else if (name == u"hidden") {
            flags |= 2;
        } else if (name == u"width" || name == u"height" || name == u"align" || name == u"bgcolor"
                   || name == u"color") {
            // Counts for every tag, though defaults() reads width and height for a few tags only:
            // a `p` with a width is merely not shared.
            presentational = true;
        }
    }
    auto make = [&] {
        auto out = std::make_shared<DefaultValues>();
        out->texts = defaults(element);
        out->values.reserve(out->texts.size());
        for (const auto& [name, text] : out->texts) {
            out->values.emplace_back(name, std::make_shared<const CssValue>(text));
        }
        return out;
    };
    // Made for this element alone, with byTag left false, which keeps cascade() from looking for a
    // style by inputs that no other element will have.
    if (presentational) {
        return make();
    }
    // A tag's defaults are the same in every section: kept for the thread, not the sheet,
    // so a book of hundreds of sections makes them once, not once a section.
    thread_local std::array<QHash<QString, std::shared_ptr<const DefaultValues>>, 4> byTag;
    auto& known = byTag[flags];
    const QStringView tag = element.localName();
    // The lookup borrows the element's characters to avoid a copy. The key stored further down has
    // to be a copy of its own, since the table outlives the element.
    if (const auto it = known.constFind(QString::fromRawData(tag.data(), tag.size())); it != known.constEnd()) {
        return it.value();
    }
    // The whole table goes at the limit. Defaults still in use live on through their shared
    // pointers; the ones made afresh have new addresses, so styles remembered by the old ones are
    // just not found again.
    if (known.size() >= kMaxDefaultShapes) {
        known.clear();
    }
    auto shared = make();
    shared->byTag = true;
    return known.insert(tag.toString(), std::move(shared)).value();
}

std::optional<QString> ReaderStyleSheet::variables(const QString& text, const CssValueMap& values,
                                                   QSet<QString>& substituting)
{
    return VariableSubstitution(values).substitute(text, substituting);
}

std::shared_ptr<const ReaderStyleSheet::InlineStyle> ReaderStyleSheet::inlineStyle(const QString& text)
{
    // Bounded: a book where every element has a style of its own starts the table afresh.
    constexpr qsizetype kMaxInlineStyles = 4096;
    constexpr qsizetype kMaxInlineStyleText = 4096;
    if (const auto it = inlineStyles_.constFind(text); it != inlineStyles_.constEnd()) {
        return it.value();
    }
    auto out = std::make_shared<InlineStyle>();
    // The attribute holds bare declarations, so a rule is put around them: `color: red` is parsed
    // as `*{color: red}`. The selector is never matched.
    const auto parsed = ParsedReaderCss::parse(QStringLiteral("*{") + text + u'}', basePath_);
    out->errors = parsed->errors();
    detail::DeclarationCollector collector(basePath_, out->declarations);
    // A closing brace within the text can end the wrapping rule early and leave several
    // statements, so the declarations of all of them are gathered.
    for (const auto& statement : parsed->sheet().statements) {
        collector.visitDeclarations(statement.declarations);
    }
    // A longer text is parsed anew for each element, so that the table does not hold large
    // strings. Its result has a new address each time, so such elements do not find each other's
    // cascades either.
    if (text.size() <= kMaxInlineStyleText) {
        if (inlineStyles_.size() >= kMaxInlineStyles) {
            inlineStyles_.clear();
        }
        inlineStyles_.insert(text, out);
    }
    return out;
}

// Leaves the memo, the remembered siblings and the shared styles untouched, but still appends the
// errors of the style attribute to the sheet's list.
CssComputedStylePtr ReaderStyleSheet::computeUncached(const ReaderNode& element, const CssEnvironment& environment,
                                                      const CssComputedStylePtr& parent,
                                                      const std::optional<QString>& pseudo)
{
    bool siblingFree = false;
    QStringList attributeErrors;
    return cascade(element, environment, parent, pseudo, siblingFree, attributeErrors, false);
}

// Parent, defaults and style attribute count by address. That works because equal ones mostly come
// from tables that hand out one object; equal content at two addresses only costs a missed reuse.
size_t ReaderStyleSheet::CascadeInputsHash::operator()(const CascadeInputs& inputs) const
{
    return qHashMulti(qHashRange(inputs.rules.begin(), inputs.rules.end()), inputs.parent.get(),
                      inputs.defaults.get(), inputs.inlineStyle.get(), inputs.environment.width,
                      inputs.environment.height, inputs.environment.fontSize, inputs.environment.dark, inputs.pseudo,
                      inputs.hasPseudo);
}

// Lays values over each other: inherited ones, built-in defaults, matching rules in sheet order,
// then the style attribute. Keywords and var() are settled next, as the sizes may come from them.
// The font size goes before the line height, whose em refers to it, and the decoration lines come
// last.
CssComputedStylePtr ReaderStyleSheet::cascade(const ReaderNode& element, const CssEnvironment& environment,
                                              const CssComputedStylePtr& parent, const std::optional<QString>& pseudo,
                                              bool& siblingFree, QStringList& attributeErrors, bool intern)
{
    // Bounded: each entry holds its parent style, defaults and rule positions.
    constexpr size_t kMaxCascades = 2048;
    constexpr size_t kMaxRulesRemembered = 256;
    detail::countStyleSteps(1);
    siblingFree = true;
    const std::shared_ptr<const DefaultValues> elementDefaultValues = pseudo ? nullptr : defaultValues(element);

    // Rules of the sheet that match, in sheet order.
    std::vector<detail::CssRuleIndex::Entry>& matched = matchedScratch_;
    // A member that the next cascade overwrites, so nothing may refer to it after this call.
    matched.clear();
    index().candidates(element, pseudo, candidateScratch_);
    for (const auto& entry : candidateScratch_) {
        const auto& [position, rule] = entry;
        // Counts candidates that do not match this element as well: `p:first-child` fails for the
        // second paragraph, yet it tells it from the first, so neither may pass its style on.
        siblingFree = siblingFree && !index().dependsOnSiblings(position);
        bool applies = true;
        for (const auto& media : rule->media) {
            if (!cssMediaMatches(*media, environment)) {
                applies = false;
                break;
            }
        }
        if (applies && CssSelectorMatcher::selectorMatches(*rule->selector, element, pseudo)) {
            matched.push_back(entry);
        }
    }

    // The style attribute.
    std::shared_ptr<const InlineStyle> attributeStyle;
    if (!pseudo) {
        if (const auto style = element.attribute(u"style")) {
            attributeStyle = inlineStyle(*style);
            // Done before the lookup of earlier cascades, so an element reports its errors even
            // when its style is reused.
            errors_.append(attributeStyle->errors);
            attributeErrors = attributeStyle->errors;
        }
    }

    // Stays empty when a lookup could not pay: defaults made for one element have an address that
    // no other shares, and a very long list of rules makes too big a key. A pseudo-element has no
    // defaults object, which is why `pseudo` is tested before byTag is read.
    std::optional<CascadeInputs> inputs;
    if (intern && (pseudo || elementDefaultValues->byTag) && matched.size() <= kMaxRulesRemembered) {
        // Looked up with the list kept for that; an entry gets a copy of its own size.
        inputs = CascadeInputs{parent, elementDefaultValues, attributeStyle, environment, pseudo.value_or(QString()),
                               pseudo.has_value(), std::move(rulesScratch_)};
        // The moved list keeps its capacity, so filling it again rarely allocates. Both ways out
        // of this function hand it back to rulesScratch_.
        inputs->rules.clear();
        for (const auto& [position, rule] : matched) {
            inputs->rules.push_back(position);
        }
        if (const auto it = cascades_.find(*inputs); it != cascades_.end()) {
            rulesScratch_ = std::move(inputs->rules);
            return it->second;
        }
    }

    Cascade cascade;
    CssValueMap& values = cascade.values;
    if (parent) {
        // Siblings come one after another with the same parent, so the parent's values are
        // filtered once for all of them. Its font-size is already in pixels there: a child of a
        // `2em` element inherits, say, `32.0px`, and the factor is not applied twice.
        if (inherited_.parent != parent) {
            CssValueMap fromParent;
            parent->values().forEach([&](const QString& name, const CssValuePtr& value) {
                if (isInherited(name)) {
                    fromParent.set(name, value);
                }
            });
            inherited_ = {parent, std::move(fromParent)};
        }
        values = inherited_.values;
    }

    // Built-in defaults.
    static const Defaults noDefaults;
    const Defaults& elementDefaults = elementDefaultValues ? elementDefaultValues->texts : noDefaults;
    if (pseudo) {
        // The element's own defaults are not for its pseudo-element: the ::before of a `p` starts
        // as inline, without the paragraph's margins.
        values.set(QStringLiteral("display"), std::make_shared<const CssValue>(QStringLiteral("inline")));
    } else {
        for (const auto& [name, value] : elementDefaultValues->values) {
            values.set(name, value);
        }
    }

    for (const auto& [position, rule] : matched) {
        for (const auto& declaration : *rule->declarations) {
            cascade.apply(declaration, rule->specificity, position);
        }
    }
    if (attributeStyle) {
        for (const auto& declaration : attributeStyle->declarations) {
            // One past the last rule's position, so the attribute counts as later than all rules
            // of the sheet.
            cascade.apply(declaration, CssSelectorWeight::ofStyleAttribute(), qint64(rules_->size()));
        }
    }

    // Keywords and variables.
    auto replaceKeeping = [&](const QString& name, const char* text, bool important) {
        values.set(name, std::make_shared<const CssValue>(QString::fromLatin1(text), QString(), important));
    };
    VariableSubstitution substitution(values);
    // A turn changes no entry but that of its own name, so each name is still in the map when its
    // turn comes.
    for (const QString& name : values.names()) {
        // A copy of the pointer, so that `text` stays valid once the entry has been replaced or
        // removed.
        const CssValuePtr current = *values.find(name);
        const QString& text = current->text();
        const bool custom = name.startsWith(QLatin1String("--"));
        // Custom properties keep their text as written; their keywords still count.
        // "unset" has five letters, "inherit" and "initial" seven: other lengths skip the compares.
        const bool keywordLength = text.size() == 5 || text.size() == 7;
        auto is = [&](const char* keyword) {
            return keywordLength && text.compare(QLatin1String(keyword), Qt::CaseInsensitive) == 0;
        };
        const bool unset = is("unset");
        if (custom && (unset || is("inherit") || is("initial"))) {
            substitution.forget(); // what the property stands for changes
        }
        // `inherit` takes the parent's finished value, also for properties that do not inherit by
        // themselves. `unset` splits: `color: unset` takes the parent's colour, while `display:
        // unset` goes on to the branch below.
        if (is("inherit") || (unset && isInherited(name))) {
            const CssValuePtr* from = parent ? parent->values().find(name) : nullptr;
            if (from) {
                values.set(name, *from);
            } else if (name == QLatin1String("text-indent")) {
                replaceKeeping(name, "0", current->important());
            } else if (name == QLatin1String("font-weight")) {
                replaceKeeping(name, "normal", current->important());
            } else {
                values.remove(name);
            }
        } else if (is("initial") || unset) {
            // Here `initial` leads back to the tag's built-in default where there is one:
            // `display: initial` on a `p` gives `block`.
            values.remove(name);
            if (const auto fallback = defaultOf(elementDefaults, name)) {
                values.set(name, std::make_shared<const CssValue>(*fallback));
            }
            // These two get fixed values even where the tag has a default: `font-weight: initial`
            // on an `h1` gives `normal`, not the `bold` just put back.
            if (name == QLatin1String("text-indent")) {
                replaceKeeping(name, "0", current->important());
            } else if (name == QLatin1String("font-weight")) {
                replaceKeeping(name, "normal", current->important());
            }
        } else if (text.contains(u'(') && text.contains(QLatin1String("var("), Qt::CaseInsensitive)) {
            QSet<QString> substituting;
            const auto substituted = substitution.substitute(text, substituting);
            if (substituted) {
                // Custom properties keep their letters as written, so keywords they bring in are
                // lowered only now; the comparisons of values further down are exact.
                const QString value = cssValueKeepsCase(name) ? *substituted : cssLowerKeywords(*substituted);
                values.set(name, std::make_shared<const CssValue>(value, current->basePath(), current->important()));
            } else {
                values.remove(name);
                if (custom) {
                    // The property is gone from the map, so a later `var(--x, red)` can take its
                    // fallback; what was remembered would still answer with the failure.
                    substitution.forget();
                }
            }
        }
    }

    // Font size, in pixels.
    double base = environment.fontSize;
    // The parent's size was stored as pixels, so this reads the number back. Without a parent, em
    // refers to the size of the environment.
    if (parent) {
        if (const auto parentSize = CssLength::resolve((*parent)[u"font-size"], environment, environment.fontSize,
                                                       environment.fontSize)) {
            base = *parentSize;
        }
    }
    double fontSize = base;
    bool sizeImportant = false;
    // An inherited size is in the map too and resolves to itself. With a parent at 20 pixels,
    // `1.5em` gives `30.0px`; a text that cannot be resolved leaves the parent's size.
    if (const CssValuePtr* size = values.find(u"font-size")) {
        sizeImportant = (*size)->important();
        const QString& text = (*size)->text();
        static const QHash<QString, double> keywords{
            {QStringLiteral("xx-small"), 0.6}, {QStringLiteral("x-small"), 0.75}, {QStringLiteral("small"), 0.89},
            {QStringLiteral("medium"), 1.0},   {QStringLiteral("large"), 1.2},    {QStringLiteral("x-large"), 1.5},
            {QStringLiteral("xx-large"), 2.0}};
        if (text == QLatin1String("smaller")) {
            // Relative to the parent: from 18 pixels, `smaller` gives 15.
            fontSize = base / 1.2;
        } else if (text == QLatin1String("larger")) {
            fontSize = base * 1.2;
        } else if (keywords.contains(text)) {
            // Relative to the environment, not to the parent: with a size of 16, `large` is 19.2
            // pixels however deep the element is.
            fontSize = environment.fontSize * keywords.value(text);
        } else if (const auto resolved = CssLength::resolve(QStringView(text), environment, base, base);
                   resolved && *resolved >= 0) {
            // A size below zero (from a variable or calc) is no size: the inherited one stays.
            fontSize = *resolved;
        }
    }
    // Written even when nothing set a size, so that every style made here has one in pixels for
    // its children to build on.
    values.set(QStringLiteral("font-size"), std::make_shared<const CssValue>(pixelText(fontSize), QString(), sizeImportant));

    // Line height: lengths to pixels; plain numbers stay factors for the children.
    if (const CssValuePtr* lineHeight = values.find(u"line-height")) {
        const QString& text = (*lineHeight)->text();
        // `1.5` is left alone, so a child with larger text gets a larger line. `1.5em` at a font
        // size of 20 becomes `30.0px`, and children inherit that length as it is.
        if (text != QLatin1String("normal") && !isPlainNumber(text)) {
            if (const auto pixels = CssLength::resolve(QStringView(text), environment, fontSize, fontSize)) {
                values.set(QStringLiteral("line-height"),
                           std::make_shared<const CssValue>(pixelText(*pixels), QString(), (*lineHeight)->important()));
            }
        }
    }

    // Decoration lines, propagated unless the box starts a new formatting context.
    QStringList lines;
    auto valueIs = [&](QStringView property, std::initializer_list<const char*> words) {
        const CssValuePtr* value = values.find(property);
        if (!value) {
            return false;
        }
        for (const char* word : words) {
            if ((*value)->text() == QLatin1String(word)) {
                return true;
            }
        }
        return false;
    };
    // An inline-block within an underlined link, for example, does not take over the link's
    // underline.
    const bool blocksPropagation = valueIs(u"display", {"inline-block", "inline-table"})
                                || valueIs(u"position", {"absolute", "fixed"}) || valueIs(u"float", {"left", "right"});
    if (parent && !blocksPropagation) {
        lines = parent->decorationLines();
    }
    // The longhand is preferred wherever it was declared. Lines are only ever added from here on:
    // `text-decoration: none` on a child does not take away those that came from its parent.
    const CssValuePtr* decoration = values.find(u"text-decoration-line");
    if (!decoration) {
        decoration = values.find(u"text-decoration");
    }
    if (decoration) {
        for (const QString& word : splitCssWords((*decoration)->text())) {
            // Other words of the value, such as a colour, are passed over, and a line already
            // taken from the parent is not listed twice.
            if ((word == QLatin1String("underline") || word == QLatin1String("overline")
                 || word == QLatin1String("line-through"))
                && !lines.contains(word)) {
                lines.append(word);
            }
        }
    }

    // Names set by a rule or by the style attribute, even if the value was removed again above.
    // Inherited and built-in values do not count as declared.
    QSet<QString> declared;
    declared.reserve(cascade.priorities.size());
    for (auto it = cascade.priorities.constBegin(); it != cascade.priorities.constEnd(); ++it) {
        declared.insert(it.key());
    }
    // The map is moved out here, so neither `values` nor `substitution` may be used beyond this
    // line.
    auto style = std::make_shared<const CssComputedStyle>(std::move(values), std::move(declared), std::move(lines));
    if (!intern) {
        return style;
    }
    CssComputedStylePtr shared = interned_.intern(std::move(style));
    if (inputs) {
        if (cascades_.size() >= kMaxCascades) {
            cascades_.clear();
        }
        // The key is copied before its rule list is handed back for reuse; the other way round,
        // the entry would be stored with an empty list.
        cascades_.emplace(*inputs, shared);
        rulesScratch_ = std::move(inputs->rules);
    }
    return shared;
}
