/*
 * Files each rule in one bucket, chosen by what the rightmost compound of its selector demands,
 * and later gathers the buckets that an element's name, id and class words open. The constructor
 * does all the filing; the lookups only read. An entry holds the rule's position, which restores
 * sheet order, and a pointer into the vector given to the constructor, so that vector must outlive
 * the index and keep its elements in place. Candidates still have to be matched against their
 * selectors.
 */
#include "reader_core/src/css/css_rule_index.h"

#include "reader_core/src/css/css_selector_matcher.h"
#include "reader_core/src/document/reader_node.h"

#include <QVarLengthArray>

#include <algorithm>

namespace detail {

namespace {

enum class KeyKind { Universal, Id, Class, Tag };

// Walks the last compound from the right. An id ends the search, a class replaces the class or tag
// found so far, and a tag counts only while nothing else is found. For "div p.note.big" the key
// goes from "big" to "note" and stays there at "p". Attributes, pseudo-classes and negations leave
// the key universal, since they name nothing an element could be looked up by.
std::pair<KeyKind, QString> keyOf(const CssSelector& selector)
{
    std::pair<KeyKind, QString> key{KeyKind::Universal, QString()};
    for (auto it = selector.parts.rbegin(); it != selector.parts.rend(); ++it) {
        if (it->kind == CssSimpleSelector::Kind::Id) {
            return {KeyKind::Id, it->name};
        }
        if (it->kind == CssSimpleSelector::Kind::Class) {
            key = {KeyKind::Class, it->name};
        } else if (it->kind == CssSimpleSelector::Kind::Type && it->name != QLatin1String("*")
                   && key.first == KeyKind::Universal) {
            key = {KeyKind::Tag, it->name.toLower()};
        }
        // The combinator sits on the first part of a compound, so that part is looked at before
        // the walk stops.
        if (it->combinator != CssCombinator::None) {
            break;
        }
    }
    return key;
}

// Ends early when visit returns true. The word passed to visit points into the attribute text held
// here, so it must not be kept past the call without a deep copy.
template <typename Visit>
void forEachClassWord(const ReaderNode& element, Visit visit)
{
    const auto classes = element.attribute(u"class");
    if (!classes) {
        return;
    }
    // Each word once: an element has a few, looked through in place; a hostile list of
    // thousands goes to a set past the first few.
    constexpr qsizetype kFewWords = 16;
    QVarLengthArray<QStringView, kFewWords> few;
    QSet<QStringView> many;
    // Without this check class="a a" would add the rules of "a" to the candidates twice.
    const auto seenBefore = [&](QStringView word) {
        if (few.size() < kFewWords) {
            if (std::find(few.begin(), few.end(), word) != few.end()) {
                return true;
            }
            few.append(word);
            return false;
        }
        if (std::find(few.begin(), few.end(), word) != few.end() || many.contains(word)) {
            return true;
        }
        many.insert(word);
        return false;
    };
    const QStringView list(*classes);
    qsizetype i = 0;
    while (i < list.size()) {
        while (i < list.size() && list[i].isSpace()) {
            ++i;
        }
        const qsizetype start = i;
        while (i < list.size() && !list[i].isSpace()) {
            ++i;
        }
        if (i > start) {
            const QStringView word = list.mid(start, i - start);
            // A key over the attribute's characters: no copy for each lookup.
            if (!seenBefore(word) && visit(QString::fromRawData(word.data(), word.size()))) {
                return;
            }
        }
    }
}

// The element's name as the tag buckets file it. Tags are mostly lower-case ASCII already:
// then the key is the name's own characters, no copy.
QString tagKey(const ReaderNode& element)
{
    const QStringView name = element.localName();
    const bool lower = std::all_of(name.begin(), name.end(),
                                   [](QChar c) { return c.unicode() < 0x80 && !(c >= u'A' && c <= u'Z'); });
    // The raw-data key owns no characters: use it for a lookup while the element's name is
    // unchanged, and do not store it.
    return lower ? QString::fromRawData(name.data(), name.size()) : name.toString().toLower();
}

} // namespace

CssRuleIndex::CssRuleIndex(const std::vector<CssRule>& rules)
{
    siblingDependent_.reserve(rules.size());
    for (int i = 0; i < int(rules.size()); ++i) {
        const CssRule& rule = rules[size_t(i)];
        // Pushed for each rule, whatever its bucket, so that the list can be read by rule
        // position.
        siblingDependent_.push_back(CssSelectorMatcher::dependsOnSiblings(*rule.selector));
        const auto pseudo = CssSelectorMatcher::pseudoElementOf(*rule.selector);
        Buckets* buckets = &plain_;
        if (pseudo) {
            pseudoElements_.insert(*pseudo);
            // A rule for a pseudo-element is filed only here, so a lookup for the element itself
            // never meets it.
            buckets = &pseudo_[*pseudo];
        }
        const auto [kind, value] = keyOf(*rule.selector);
        const Entry entry{i, &rule};
        switch (kind) {
        case KeyKind::Universal: buckets->universal.push_back(entry); break;
        case KeyKind::Id: buckets->ids[value].push_back(entry); break;
        case KeyKind::Class: buckets->classes[value].push_back(entry); break;
        case KeyKind::Tag: buckets->tags[value].push_back(entry); break;
        }
    }
}

const CssRuleIndex::Buckets* CssRuleIndex::bucketsFor(const std::optional<QString>& pseudo) const
{
    if (!pseudo) {
        return &plain_;
    }
    const auto it = pseudo_.constFind(*pseudo);
    return it == pseudo_.constEnd() ? nullptr : &it.value();
}

std::vector<CssRuleIndex::Entry> CssRuleIndex::candidates(const ReaderNode& element,
                                                          const std::optional<QString>& pseudo) const
{
    std::vector<Entry> out;
    candidates(element, pseudo, out);
    return out;
}

void CssRuleIndex::candidates(const ReaderNode& element, const std::optional<QString>& pseudo,
                              std::vector<Entry>& out) const
{
    // Comes before the early return, so that the last element's entries do not linger when no rule
    // names the pseudo-element.
    out.clear();
    const Buckets* buckets = bucketsFor(pseudo);
    if (!buckets) {
        return;
    }
    // Buckets are filled in rising position, so one list alone is already in order. Two need the
    // sort: universal {4} and class {1, 7} give 4, 1, 7. No rule appears twice, as each is in one
    // bucket.
    int lists = 0;
    auto add = [&](const std::vector<Entry>& entries) {
        if (!entries.empty()) {
            out.insert(out.end(), entries.begin(), entries.end());
            ++lists;
        }
    };
    add(buckets->universal);
    if (!buckets->tags.isEmpty()) {
        const auto tag = buckets->tags.constFind(tagKey(element));
        if (tag != buckets->tags.constEnd()) {
            add(tag.value());
        }
    }
    if (!buckets->ids.isEmpty()) {
        if (const auto id = element.attribute(u"id")) {
            const auto it = buckets->ids.constFind(*id);
            if (it != buckets->ids.constEnd()) {
                add(it.value());
            }
        }
    }
    if (!buckets->classes.isEmpty()) {
        forEachClassWord(element, [&](const QString& word) {
            const auto it = buckets->classes.constFind(word);
            if (it != buckets->classes.constEnd()) {
                add(it.value());
            }
            // Goes on to the next word, since each may open a bucket of its own.
            return false;
        });
    }
    if (lists > 1) {
        std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.first < b.first; });
    }
}

// Answers whether candidates() would find anything for the pseudo-element, without building the
// list. A universal rule is enough for any element.
bool CssRuleIndex::hasPseudoCandidates(const ReaderNode& element, const QString& pseudo) const
{
    if (!pseudoElements_.contains(pseudo)) {
        return false;
    }
    const Buckets* buckets = bucketsFor(pseudo);
    if (!buckets) {
        return false;
    }
    if (!buckets->universal.empty() || buckets->tags.contains(tagKey(element))) {
        return true;
    }
    if (const auto id = element.attribute(u"id"); id && buckets->ids.contains(*id)) {
        return true;
    }
    bool found = false;
    forEachClassWord(element, [&](const QString& word) {
        found = buckets->classes.contains(word);
        // Stopping on a hit keeps a later word from overwriting the result.
        return found;
    });
    return found;
}

} // namespace detail
