#include "reader_core/src/css/css_selector_matcher.h"

#include "reader_core/src/css/css_words.h"
#include "reader_core/src/document/reader_node.h"

#include <QRegularExpression>

using Kind = CssSimpleSelector::Kind;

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

// The element children of a node's parent, with the node's index among them.
struct Siblings {
    std::vector<const ReaderNode*> elements;
    int index = 0;
};

Siblings siblingsOf(const ReaderNode& element)
{
    Siblings out;
    const ReaderNode* parent = element.parent();
    if (!parent) {
        out.elements.push_back(&element);
        return out;
    }
    for (const ReaderNode* child : parent->children()) {
        if (child->isElement()) {
            if (child == &element) {
                out.index = int(out.elements.size());
            }
            out.elements.push_back(child);
        }
    }
    return out;
}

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

bool sameTypeSiblingBefore(const ReaderNode& element, bool forward)
{
    const ReaderNode* parent = element.parent();
    if (!parent) {
        return false;
    }
    const auto& children = parent->children();
    const int count = int(children.size());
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
    if (simple.op.isEmpty()) {
        return true;
    }
    const QString value = cssUnquote(simple.value);
    const QString& a = *attribute;
    if (simple.op == QLatin1String("=")) return a == value;
    if (simple.op == QLatin1String("~=")) return cssHasWord(a, value);
    if (simple.op == QLatin1String("|=")) return a == value || a.startsWith(value + u'-');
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
            if (child->isElement() || !child->text().isEmpty()) {
                return false;
            }
        }
        return true;
    }
    if (name == QLatin1String("link") || name == QLatin1String("any-link")) {
        return element.localName() == u"a" && element.attribute(u"href").has_value();
    }
    return false;
}

bool functionalMatches(const CssSimpleSelector& simple, const ReaderNode& element)
{
    const QString& name = simple.name;
    if (name == QLatin1String("not") && simple.selector) {
        return !CssSelectorMatcher::selectorMatches(*simple.selector, element, std::nullopt);
    }
    QString argument = simple.argument;
    argument.remove(u' ');
    argument = argument.toLower();
    if (name.startsWith(QLatin1String("nth-"))) {
        Siblings siblings = siblingsOf(element);
        int index = siblings.index;
        int count = int(siblings.elements.size());
        if (name.endsWith(QLatin1String("of-type"))) {
            int sameIndex = 0;
            int sameCount = 0;
            for (int i = 0; i < count; ++i) {
                if (siblings.elements[size_t(i)]->name() == element.name()) {
                    if (i < index) {
                        ++sameIndex;
                    }
                    ++sameCount;
                }
            }
            index = sameIndex;
            count = sameCount;
        }
        const int position = name.contains(QLatin1String("last")) ? count - index : index + 1;
        return CssSelectorMatcher::nth(argument, position);
    }
    if (name == QLatin1String("lang")) {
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

bool matchFrom(const CssSelector& selector, int i, const ReaderNode& node, const std::optional<QString>& pseudo)
{
    if (!node.isElement() || !CssSelectorMatcher::simpleMatches(selector.parts[size_t(i)], node, pseudo)) {
        return false;
    }
    if (i == 0) {
        return true;
    }
    switch (selector.parts[size_t(i)].combinator) {
    case CssCombinator::None:
        return matchFrom(selector, i - 1, node, pseudo);
    case CssCombinator::Child:
        return node.parent() && matchFrom(selector, i - 1, *node.parent(), pseudo);
    case CssCombinator::Descendant:
        for (const ReaderNode* up = node.parent(); up; up = up->parent()) {
            if (matchFrom(selector, i - 1, *up, pseudo)) {
                return true;
            }
        }
        return false;
    case CssCombinator::NextSibling: {
        const ReaderNode* previous = previousElement(node);
        return previous && matchFrom(selector, i - 1, *previous, pseudo);
    }
    case CssCombinator::SubsequentSibling:
        for (const ReaderNode* previous = previousElement(node); previous; previous = previousElement(*previous)) {
            if (matchFrom(selector, i - 1, *previous, pseudo)) {
                return true;
            }
        }
        return false;
    }
    return false;
}

} // namespace

qint64 CssSelectorMatcher::specificity(const CssSelector& selector)
{
    qint64 total = 0;
    for (const auto& simple : selector.parts) {
        switch (simple.kind) {
        case Kind::Id: total += 1000000; break;
        case Kind::Class:
        case Kind::Attribute:
        case Kind::PseudoClass:
        case Kind::FunctionalPseudoClass: total += 1000; break;
        case Kind::Type: total += simple.name == QLatin1String("*") ? 0 : 1; break;
        case Kind::NamespacedType:
        case Kind::PseudoElement:
        case Kind::Negation: total += 1; break;
        }
    }
    return total;
}

std::optional<QString> CssSelectorMatcher::pseudoElementOf(const CssSelector& selector)
{
    for (auto it = selector.parts.rbegin(); it != selector.parts.rend(); ++it) {
        if (it->kind == Kind::PseudoElement) {
            return it->name;
        }
    }
    return std::nullopt;
}

bool CssSelectorMatcher::selectorMatches(const CssSelector& selector, const ReaderNode& element,
                                         const std::optional<QString>& pseudo)
{
    if (pseudoElementOf(selector) != pseudo) {
        return false;
    }
    if (selector.parts.empty()) {
        return false;
    }
    return matchFrom(selector, int(selector.parts.size()) - 1, element, pseudo);
}

bool CssSelectorMatcher::simpleMatches(const CssSimpleSelector& simple, const ReaderNode& element,
                                       const std::optional<QString>& pseudo)
{
    switch (simple.kind) {
    case Kind::Type:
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
        return !simple.negated || !simpleMatches(*simple.negated, element, pseudo);
    case Kind::PseudoClass:
        return pseudoClassMatches(simple.name, element);
    case Kind::FunctionalPseudoClass:
        return functionalMatches(simple, element);
    }
    return false;
}

bool CssSelectorMatcher::nth(QStringView formula, int n)
{
    if (formula == u"odd") {
        return n % 2 != 0;
    }
    if (formula == u"even") {
        return n % 2 == 0;
    }
    static const QRegularExpression whole(QStringLiteral(R"(^[+-]?\d+$)"));
    if (whole.match(formula.toString()).hasMatch()) {
        bool ok = false;
        const qint64 value = formula.toLongLong(&ok);
        return ok && value == n;
    }
    static const QRegularExpression pattern(QStringLiteral(R"(^([+-]?\d*)n([+-]\d+)?$)"));
    const QString text = formula.toString();
    const auto match = pattern.match(text);
    if (!match.hasMatch()) {
        return false;
    }
    const QStringView factor = match.capturedView(1);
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
    if (match.hasCaptured(2)) {
        bool ok = false;
        b = match.capturedView(2).toLongLong(&ok);
        if (!ok) {
            return false;
        }
    }
    if (a == 0) {
        return n == b;
    }
    const qint64 diff = n - b;
    return diff % a == 0 && diff / a >= 0;
}
