/*
 * Decides whether a parsed selector matches an element, and tells what can be known of a selector
 * alone: its weight, its pseudo-element and whether siblings affect it. selectorMatches compares
 * pseudo-elements and passes the parts to matchFrom, which walks them from right to left through
 * the tree and asks simpleMatches about a part at a node. A :not() with a full selector comes back
 * in through selectorMatches. Working buffers belong to the thread, one set for each level of such
 * nesting, so threads share none.
 */
#include "reader_core/src/css/css_selector_matcher.h"

#include "reader_core/src/css/css_words.h"
#include "reader_core/src/document/reader_node.h"

#include <QHashFunctions>
#include <QRegularExpression>

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

using Kind = CssSimpleSelector::Kind;

// Compares whole words and minds case: "note" is in "big note" but not in "footnote". A word that
// itself contains white space is never found, because the list is split there.
bool cssHasWord(QStringView list, QStringView word)
{
    if (word.isEmpty()) {
        return false;
    }
    qsizetype i = 0;
    const qsizetype n = list.size();
    while (i < n) {
        while (i < n && list[i].isSpace()) {
            ++i;
        }
        const qsizetype start = i;
        while (i < n && !list[i].isSpace()) {
            ++i;
        }
        if (i > start && list.mid(start, i - start) == word) {
            return true;
        }
    }
    return false;
}

namespace {

// The element's place among its parent's element children (or those of its name alone),
// counted in place: every element of a section asks when a sheet has :nth-child.
struct SiblingPlace {
    // Counts from 0; the :nth- formulas count from 1, so functionalMatches converts.
    int index = 0;
    // Includes the element itself.
    int count = 0;
};

SiblingPlace placeOf(const ReaderNode& element, bool ofType)
{
    const ReaderNode* parent = element.parent();
    if (!parent) {
        // A node without a parent counts as an only child, first and last at once.
        return {0, 1};
    }
    SiblingPlace out;
    for (const ReaderNode* child : parent->children()) {
        if (child->isElement() && (!ofType || child->name() == element.name())) {
            if (child == &element) {
                // The siblings counted so far are those before the element, which is its index.
                out.index = out.count;
            }
            ++out.count;
        }
    }
    return out;
}

// Skips nodes that are not elements, so the white space between two tags does not keep "h1 + p"
// from matching.
const ReaderNode* previousElement(const ReaderNode& node)
{
    const ReaderNode* parent = node.parent();
    if (!parent) {
        return nullptr;
    }
    const auto& children = parent->children();
    for (int i = node.indexInParent() - 1; i >= 0; --i) {
        if (children[size_t(i)]->isElement()) {
            return children[size_t(i)];
        }
    }
    return nullptr;
}

const ReaderNode* nextElement(const ReaderNode& node)
{
    const ReaderNode* parent = node.parent();
    if (!parent) {
        return nullptr;
    }
    const auto& children = parent->children();
    for (size_t i = size_t(node.indexInParent()) + 1; i < children.size(); ++i) {
        if (children[i]->isElement()) {
            return children[i];
        }
    }
    return nullptr;
}

// `forward` picks the side: false searches the siblings before the element, true those after it.
bool sameTypeSiblingBefore(const ReaderNode& element, bool forward)
{
    const ReaderNode* parent = element.parent();
    if (!parent) {
        return false;
    }
    const auto& children = parent->children();
    const int count = int(children.size());
    // The index is signed so that the backward walk can end at -1.
    for (int i = element.indexInParent() + (forward ? 1 : -1); i >= 0 && i < count; i += forward ? 1 : -1) {
        const ReaderNode* child = children[size_t(i)];
        if (child->isElement() && child->name() == element.name()) {
            return true;
        }
    }
    return false;
}

bool attributeMatches(const CssSimpleSelector& simple, const ReaderNode& element)
{
    const auto attribute = element.attribute(simple.name);
    if (!attribute) {
        return false;
    }
    // Without an operator, as in "[href]", the attribute only has to exist, even if empty.
    if (simple.op.isEmpty()) {
        return true;
    }
    const QString value = cssUnquote(simple.value);
    const QString& a = *attribute;
    if (simple.op == QLatin1String("=")) return a == value;
    if (simple.op == QLatin1String("~=")) return cssHasWord(a, value);
    // Takes the value itself or the value followed by a hyphen: "en" fits "en" and "en-GB", not
    // "english".
    if (simple.op == QLatin1String("|=")) return a == value || a.startsWith(value + u'-');
    // Every text starts with, ends with and contains the empty text, so these three operators rule
    // an empty value out first.
    if (simple.op == QLatin1String("^=")) return !value.isEmpty() && a.startsWith(value);
    if (simple.op == QLatin1String("$=")) return !value.isEmpty() && a.endsWith(value);
    if (simple.op == QLatin1String("*=")) return !value.isEmpty() && a.contains(value);
    return false;
}

bool pseudoClassMatches(const QString& name, const ReaderNode& element)
{
    if (name == QLatin1String("root")) {
        return element.parent() == nullptr;
    }
    if (name == QLatin1String("first-child")) {
        return previousElement(element) == nullptr;
    }
    if (name == QLatin1String("last-child")) {
        return nextElement(element) == nullptr;
    }
    if (name == QLatin1String("only-child")) {
        return previousElement(element) == nullptr && nextElement(element) == nullptr;
    }
    if (name == QLatin1String("first-of-type")) {
        return !sameTypeSiblingBefore(element, false);
    }
    if (name == QLatin1String("last-of-type")) {
        return !sameTypeSiblingBefore(element, true);
    }
    if (name == QLatin1String("only-of-type")) {
        return !sameTypeSiblingBefore(element, false) && !sameTypeSiblingBefore(element, true);
    }
    if (name == QLatin1String("empty")) {
        for (const ReaderNode* child : element.children()) {
            // One space of text is enough to make an element not empty; a child that is no element
            // and has no text does not count.
            if (child->isElement() || !child->text().isEmpty()) {
                return false;
            }
        }
        return true;
    }
    if (name == QLatin1String("link") || name == QLatin1String("any-link")) {
        return element.localName() == u"a" && element.attribute(u"href").has_value();
    }
    // Other names, such as :hover, match no element.
    return false;
}

bool functionalMatches(const CssSimpleSelector& simple, const ReaderNode& element)
{
    const QString& name = simple.name;
    if (name == QLatin1String("not") && simple.selector) {
        // The inner selector is matched for the element itself, without a pseudo-element. This
        // starts a second match inside the running one.
        return !CssSelectorMatcher::selectorMatches(*simple.selector, element, std::nullopt);
    }
    // nth() expects no spaces and lower case: "2N + 1" becomes "2n+1".
    QString argument = simple.argument;
    argument.remove(u' ');
    argument = argument.toLower();
    if (name.startsWith(QLatin1String("nth-"))) {
        const SiblingPlace place = placeOf(element, name.endsWith(QLatin1String("of-type")));
        const int index = place.index;
        const int count = place.count;
        // For the second of five siblings the index is 1: position 2 from the front, and 5 - 1 = 4
        // from the end.
        const int position = name.contains(QLatin1String("last")) ? count - index : index + 1;
        return CssSelectorMatcher::nth(argument, position);
    }
    if (name == QLatin1String("lang")) {
        // The nearest node with a language decides, match or not; the ones above it are not asked.
        // On one node "lang" goes before "xml:lang".
        for (const ReaderNode* node = &element; node; node = node->parent()) {
            auto lang = node->attribute(u"lang");
            if (!lang) {
                lang = node->attribute(u"xml:lang");
            }
            if (lang) {
                return *lang == argument || lang->startsWith(argument + u'-');
            }
        }
        return false;
    }
    return false;
}

// Where part i - 1 is tried first, after part i matched `node`.
const ReaderNode* firstCandidate(CssCombinator combinator, const ReaderNode& node)
{
    switch (combinator) {
    // Parts of one compound are tested at the same node: "p.note" is two parts for one element.
    case CssCombinator::None: return &node;
    case CssCombinator::Child:
    case CssCombinator::Descendant: return node.parent();
    case CssCombinator::NextSibling:
    case CssCombinator::SubsequentSibling: return previousElement(node);
    }
    return nullptr;
}

// Where part i - 1 is tried after `tried` failed, when the combinator allows another try.
const ReaderNode* nextCandidate(CssCombinator combinator, const ReaderNode& tried)
{
    switch (combinator) {
    case CssCombinator::Descendant: return tried.parent();
    case CssCombinator::SubsequentSibling: return previousElement(tried);
    // The other combinators allow a single node, so there is no second try.
    default: return nullptr;
    }
}

// Names one subproblem: can this part and all parts to its left be placed with this part at this
// node? Within one match the answer depends on nothing else, which is why a failure can be
// remembered under the pair.
struct PartAtNode {
    int part;
    const ReaderNode* node;
    bool operator==(const PartAtNode&) const = default;
};

struct PartAtNodeHash {
    // Nodes are told apart by address, not by content.
    size_t operator()(const PartAtNode& key) const { return qHashMulti(0, key.part, key.node); }
};

// How far a failure reaches: only this node, every node before it among its siblings, or
// every node above it too, so that nothing further left can match from any other node.
enum class Failure { Local, AllSiblings, Completely };

// The reach of a failure caused by having no node left. A walk through parents ends at the root,
// and nodes further up would have even fewer ancestors to offer. A walk through siblings ends at
// the first one, and earlier siblings have fewer before them. Within a compound nothing follows
// for other nodes.
Failure whenOutOfCandidates(CssCombinator combinator)
{
    switch (combinator) {
    case CssCombinator::Child:
    case CssCombinator::Descendant: return Failure::Completely; // past the root
    case CssCombinator::NextSibling:
    case CssCombinator::SubsequentSibling: return Failure::AllSiblings;
    case CssCombinator::None: break;
    }
    return Failure::Local;
}

// An open step of the match. The frames on the stack hold the nodes chosen so far, from the
// rightmost part at the bottom to the leftmost at the top.
struct MatchFrame {
    int part;               // matched at `node`; part - 1 is being tried
    const ReaderNode* node;
    const ReaderNode* next; // the next node to try part - 1 at, or none
    Failure failure;        // what the frame reports once it runs out of nodes
};

// What one match works in. Every element is matched against dozens of selectors, so the
// buffers stay with the thread and are cleared, not made afresh: a list of failures is
// searched while it is short, and a table takes over once it is long.
class MatchScratch {
public:
    // Empty between matches; only its memory is kept.
    std::vector<MatchFrame> stack;

    // The pointer is good until the next fail() or clear(), so copy the value before either.
    const Failure* failed(PartAtNode key) const
    {
        // Once the table has entries it holds those of the short list too, so the list need not be
        // searched.
        if (!many_.empty()) {
            const auto it = many_.find(key);
            return it == many_.end() ? nullptr : &it->second;
        }
        for (const auto& [known, failure] : few_) {
            if (known == key) {
                return &failure;
            }
        }
        return nullptr;
    }
    // Keeps the first failure of a pair.
    void fail(PartAtNode key, Failure failure)
    {
        if (failed(key)) {
            return;
        }
        if (many_.empty() && few_.size() < kFew) {
            few_.push_back({key, failure});
            return;
        }
        if (many_.empty()) {
            // The first 32 failures stay in the list. The 33rd copies them all to the table and is
            // then added itself.
            many_.insert(few_.begin(), few_.end());
        }
        many_.emplace(key, failure);
    }
    // Has to run between matches: the remembered pairs hold part numbers of one selector, which
    // mean something else in the next.
    void clear()
    {
        stack.clear();
        few_.clear();
        // A hostile match's table is not kept for the rest of the thread's life.
        if (many_.size() > kKeptMany) {
            many_ = {};
        } else {
            many_.clear();
        }
    }

private:
    static constexpr std::size_t kFew = 32;
    static constexpr std::size_t kKeptMany = 4096;
    std::vector<std::pair<PartAtNode, Failure>> few_;
    std::unordered_map<PartAtNode, Failure, PartAtNodeHash> many_;
};

// The scratch of this thread's innermost match: :not() matches a selector of its own
// inside a match, so each level has one.
class MatchScratchLease {
public:
    MatchScratchLease()
    {
        // depth_ counts the leases now held on this thread. The pool grows only when a match nests
        // deeper than any before it here; otherwise an earlier scratch is used again.
        if (depth_ == pool_.size()) {
            pool_.push_back(std::make_unique<MatchScratch>());
        }
        scratch_ = pool_[depth_++].get();
    }
    // Runs on every way out of matchFrom, also when a match is found with frames still on the
    // stack. Leases must end in the reverse order of their making, or depth_ would point to a
    // scratch still in use; as locals of matchFrom they do.
    ~MatchScratchLease()
    {
        scratch_->clear();
        --depth_;
    }
    // A copy would clear the scratch and lower depth_ a second time.
    MatchScratchLease(const MatchScratchLease&) = delete;
    MatchScratchLease& operator=(const MatchScratchLease&) = delete;
    MatchScratch& operator*() const { return *scratch_; }

private:
    // Held by pointer, so that an outer match's scratch keeps its address when a nested match
    // makes the pool grow.
    static thread_local std::vector<std::unique_ptr<MatchScratch>> pool_;
    static thread_local std::size_t depth_;
    MatchScratch* scratch_;
};

thread_local std::vector<std::unique_ptr<MatchScratch>> MatchScratchLease::pool_;
thread_local std::size_t MatchScratchLease::depth_ = 0;

// Right to left with an explicit stack, so that a selector of any length cannot exhaust
// the call stack. Descendant and sibling combinators try many nodes for the part before
// them, and without care that retrying grows exponentially with their number: a failure
// that reaches past the root ends the whole match, one that covers all earlier siblings
// ends the sibling walk, and each (part, node) that failed is remembered with its reach.
bool matchFrom(const CssSelector& selector, const ReaderNode& element, const std::optional<QString>& pseudo)
{
    const auto& parts = selector.parts;
    auto partMatches = [&](int i, const ReaderNode& node) {
        return node.isElement() && CssSelectorMatcher::simpleMatches(parts[size_t(i)], node, pseudo);
    };
    // At least 0, because selectorMatches turns a selector without parts away before calling.
    const int last = int(parts.size()) - 1;
    // The rightmost part rejects a wrong element before any scratch is leased, and a selector of
    // one part is done right after it.
    if (!partMatches(last, element)) {
        return false;
    }
    if (last == 0) {
        return true;
    }
    // A part's combinator says where the part to its left has to be, so it sets both the first
    // node to try and what running out of nodes means.
    auto frame = [&](int part, const ReaderNode& node) {
        const CssCombinator combinator = parts[size_t(part)].combinator;
        return MatchFrame{part, &node, firstCandidate(combinator, node), whenOutOfCandidates(combinator)};
    };
    // Must live as long as `stack` is used, since that refers to the leased buffer.
    const MatchScratchLease lease;
    MatchScratch& scratch = *lease;
    std::vector<MatchFrame>& stack = scratch.stack;
    stack.push_back(frame(last, element));
    // The failure of the last try, handed to the frame on top in the next round. It is empty when
    // that frame is new and has tried nothing.
    std::optional<Failure> returned;
    while (!stack.empty()) {
        // Not to be used after a push or a pop, either of which can leave it dangling; both come
        // last in their round.
        MatchFrame& top = stack.back();
        const CssCombinator combinator = parts[size_t(top.part)].combinator;
        if (returned) {
            if (*returned == Failure::Completely) {
                return false;
            }
            // The failure already covers all earlier siblings, so the walk ends here and passes
            // the same reach on. A descendant walk ignores it: it says nothing about the ancestors
            // still to be tried.
            if (combinator == CssCombinator::SubsequentSibling && *returned == Failure::AllSiblings) {
                top.next = nullptr;
                top.failure = Failure::AllSiblings;
            } else if (combinator != CssCombinator::Descendant && combinator != CssCombinator::SubsequentSibling) {
                top.failure = *returned; // one node only: its failure is the frame's
            }
            returned.reset();
        }
        if (!top.next) {
            if (top.failure == Failure::Completely) {
                return false;
            }
            returned = top.failure;
            // Stored with its reach, so that another path to this pair learns as much as from a
            // fresh try.
            scratch.fail(PartAtNode{top.part, top.node}, top.failure);
            stack.pop_back();
            continue;
        }
        const ReaderNode& candidate = *top.next;
        // Moved on before the candidate is judged, so that a return to this frame goes on with the
        // next node. For "div p" and a p inside a section inside a div, the section fails locally,
        // the next round tries the div, and part 0 matches there.
        top.next = nextCandidate(combinator, candidate);
        const int part = top.part - 1;
        if (const Failure* known = scratch.failed({part, &candidate})) {
            returned = *known;
        } else if (!partMatches(part, candidate)) {
            returned = Failure::Local;
        } else if (part == 0) {
            // The leftmost part has its place, and the frames below show that the parts to its
            // right have theirs.
            return true;
        } else {
            // Opened at most once for a pair in one match, as a pair that failed is found above.
            // The work is therefore bounded by parts times nodes.
            stack.push_back(frame(part, candidate));
        }
    }
    return false;
}

} // namespace

// Adds up the parts of all compounds; combinators and "*" add nothing. "ul li.note:first-child"
// gives no ids, two classes and two types.
CssSelectorWeight CssSelectorMatcher::specificity(const CssSelector& selector)
{
    CssSelectorWeight total;
    for (const auto& simple : selector.parts) {
        switch (simple.kind) {
        case Kind::Id: ++total.ids; break;
        case Kind::Class:
        case Kind::Attribute:
        case Kind::PseudoClass:
        case Kind::FunctionalPseudoClass: ++total.classes; break;
        case Kind::Type: total.types += simple.name == QLatin1String("*") ? 0 : 1; break;
        case Kind::NamespacedType:
        case Kind::PseudoElement:
        case Kind::Negation: ++total.types; break;
        }
    }
    return total;
}

// Searches from the right, so the last pseudo-element named is the answer. CssRuleIndex files
// rules by this same answer.
std::optional<QString> CssSelectorMatcher::pseudoElementOf(const CssSelector& selector)
{
    for (auto it = selector.parts.rbegin(); it != selector.parts.rend(); ++it) {
        if (it->kind == Kind::PseudoElement) {
            return it->name;
        }
    }
    return std::nullopt;
}

// Looks at the rightmost compound alone, and at what its negations contain. Siblings have the same
// ancestors, so parts beyond a child or descendant combinator treat them alike: "li:first-child a"
// gives false, while "li:first-child" and "h1 + p" give true.
bool CssSelectorMatcher::dependsOnSiblings(const CssSelector& selector)
{
    // Selectors inside :not() and negations are walked with a list of their own.
    std::vector<const CssSelector*> selectors{&selector};
    // Two work lists in place of recursion, so negations nested to any depth do not use up the
    // call stack.
    std::vector<const CssSimpleSelector*> simples;
    const auto subjectParts = [&](const CssSelector& walked) {
        for (auto it = walked.parts.rbegin(); it != walked.parts.rend(); ++it) {
            // Added before the combinator is looked at, because the part that carries it still
            // belongs to the compound.
            simples.push_back(&*it);
            if (it->combinator == CssCombinator::NextSibling || it->combinator == CssCombinator::SubsequentSibling) {
                return true;
            }
            if (it->combinator != CssCombinator::None) {
                break;
            }
        }
        return false;
    };
    while (!selectors.empty() || !simples.empty()) {
        if (!selectors.empty()) {
            const CssSelector* walked = selectors.back();
            selectors.pop_back();
            if (subjectParts(*walked)) {
                return true;
            }
            continue;
        }
        const CssSimpleSelector& simple = *simples.back();
        simples.pop_back();
        switch (simple.kind) {
        case Kind::PseudoClass:
            // These two ask only for the element's name and its href. Other names, unknown ones
            // too, count as dependent.
            if (simple.name != QLatin1String("link") && simple.name != QLatin1String("any-link")) {
                return true;
            }
            break;
        case Kind::FunctionalPseudoClass:
            if (simple.name == QLatin1String("not") && simple.selector) {
                selectors.push_back(simple.selector.get());
            } else if (simple.name != QLatin1String("lang")) {
                return true;
            }
            break;
        case Kind::Negation:
            if (simple.negated) {
                simples.push_back(simple.negated.get());
            }
            break;
        default:
            break;
        }
    }
    return false;
}

bool CssSelectorMatcher::selectorMatches(const CssSelector& selector, const ReaderNode& element,
                                         const std::optional<QString>& pseudo)
{
    // Both must be absent or the same: "p::before" does not match a plain p, and "p" does not
    // match its ::before.
    if (pseudoElementOf(selector) != pseudo) {
        return false;
    }
    if (selector.parts.empty()) {
        return false;
    }
    return matchFrom(selector, element, pseudo);
}

bool CssSelectorMatcher::simpleMatches(const CssSimpleSelector& simple, const ReaderNode& element,
                                       const std::optional<QString>& pseudo)
{
    switch (simple.kind) {
    case Kind::Type:
        // A plain type ignores case; the namespaced one below compares the local name exactly.
        return simple.name == QLatin1String("*") || element.localName().compare(simple.name, Qt::CaseInsensitive) == 0;
    case Kind::NamespacedType:
        return simple.name == QLatin1String("*") || element.localName() == simple.name;
    case Kind::Id: {
        const auto id = element.attribute(u"id");
        return id && *id == simple.name;
    }
    case Kind::Class: {
        const auto classes = element.attribute(u"class");
        return classes && cssHasWord(*classes, simple.name);
    }
    case Kind::Attribute:
        return attributeMatches(simple, element);
    case Kind::PseudoElement:
        return pseudo && *pseudo == simple.name;
    case Kind::Negation:
        // A negation with nothing inside excludes nothing, so it matches.
        return !simple.negated || !simpleMatches(*simple.negated, element, pseudo);
    case Kind::PseudoClass:
        return pseudoClassMatches(simple.name, element);
    case Kind::FunctionalPseudoClass:
        return functionalMatches(simple, element);
    }
    return false;
}

namespace {

// ASCII digits only, where QChar::isDigit would take those of other scripts as well.
bool isFormulaDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// "An+B" split as the pattern ^([+-]?\d*)n([+-]\d+)?$ splits it, for text of digits,
// signs and "n" only: every element asks, and the pattern costs allocations each time.
bool splitPlainFormula(QStringView formula, QStringView& factor, std::optional<QStringView>& offset)
{
    // For "-2n+3" the factor is "-2" and the offset "+3"; for "n" the factor is empty and there is
    // no offset. Both are views into the formula. When the result is false they must not be read,
    // as the factor may already be set.
    qsizetype i = 0;
    if (i < formula.size() && (formula[i] == u'+' || formula[i] == u'-')) {
        ++i;
    }
    while (i < formula.size() && isFormulaDigit(formula[i])) {
        ++i;
    }
    if (i >= formula.size() || formula[i] != u'n') {
        return false;
    }
    factor = formula.first(i);
    ++i;
    if (i == formula.size()) {
        offset.reset();
        return true;
    }
    const qsizetype start = i;
    if (formula[i] != u'+' && formula[i] != u'-') {
        return false;
    }
    // The sign needs a digit after it, so "2n+" is refused; the offset keeps its sign for the
    // number parse.
    ++i;
    if (i == formula.size()) {
        return false;
    }
    for (qsizetype j = i; j < formula.size(); ++j) {
        if (!isFormulaDigit(formula[j])) {
            return false;
        }
    }
    offset = formula.sliced(start);
    return true;
}

} // namespace

// Tells whether position n, counted from 1, equals a*k + b for some k of 0 or more. The formula
// must come in lower case and without spaces.
bool CssSelectorMatcher::nth(QStringView formula, int n)
{
    if (formula == u"odd") {
        return n % 2 != 0;
    }
    if (formula == u"even") {
        return n % 2 == 0;
    }
    const bool plain = std::all_of(formula.begin(), formula.end(), [](QChar c) {
        return isFormulaDigit(c) || c == u'+' || c == u'-' || c == u'n';
    });
    QStringView factor;
    std::optional<QStringView> offset;
    QString text; // what the pattern's views point into
    // Declared outside the branch, because factor and offset are read after it.
    std::optional<QRegularExpressionMatch> match;
    if (plain) {
        // A whole number such as "3" or "+3" names one position. An empty text or a lone sign goes
        // on to splitPlainFormula, which refuses it.
        const qsizetype digitsFrom = !formula.isEmpty() && (formula[0] == u'+' || formula[0] == u'-') ? 1 : 0;
        if (formula.size() > digitsFrom
            && std::all_of(formula.begin() + digitsFrom, formula.end(), [](QChar c) { return isFormulaDigit(c); })) {
            bool ok = false;
            const qint64 value = formula.toLongLong(&ok);
            // A number too large for 64 bits clears ok and matches no position.
            return ok && value == n;
        }
        if (!splitPlainFormula(formula, factor, offset)) {
            return false;
        }
    } else {
        static const QRegularExpression whole(QStringLiteral(R"(^[+-]?\d+$)"));
        if (whole.match(formula.toString()).hasMatch()) {
            bool ok = false;
            const qint64 value = formula.toLongLong(&ok);
            return ok && value == n;
        }
        static const QRegularExpression pattern(QStringLiteral(R"(^([+-]?\d*)n([+-]\d+)?$)"));
        text = formula.toString();
        match = pattern.match(text);
        if (!match->hasMatch()) {
            return false;
        }
        factor = match->capturedView(1);
        if (match->hasCaptured(2)) {
            offset = match->capturedView(2);
        }
    }
    // Stands for an empty factor or a bare "+", as in "n" and "+n".
    qint64 a = 1;
    if (factor == u"-") {
        a = -1;
    } else if (!factor.isEmpty() && factor != u"+") {
        bool ok = false;
        a = factor.toLongLong(&ok);
        if (!ok) {
            return false;
        }
    }
    qint64 b = 0;
    if (offset) {
        bool ok = false;
        b = offset->toLongLong(&ok);
        if (!ok) {
            return false;
        }
    }
    // "0n+3" means position 3 alone; returning here also keeps the division below from dividing by
    // zero.
    if (a == 0) {
        return n == b;
    }
    // Wide enough for any 64-bit a and b a book writes: n - b and its quotient never overflow.
    const __int128 diff = __int128(n) - b;
    // For "2n+1" and position 5 the difference is 4, which 2 divides into 2: a match. For "-n+3"
    // position 2 gives -1 / -1 = 1 and matches, but position 5 gives 2 / -1 = -2 and does not,
    // which leaves the first three.
    return diff % a == 0 && diff / a >= 0;
}
