#pragma once

#include "reader_core/src/css/css_rule.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

class ReaderNode;

namespace detail {

// Rules filed by pseudo-element and by the key of their rightmost compound selector (an
// id, else its leftmost class, else its tag, else "*"), so that an element only meets
// the rules that could match it.
class CssRuleIndex {
public:
    using Entry = std::pair<int, const CssRule*>;

    explicit CssRuleIndex(const std::vector<CssRule>& rules);

    // The rules that may match, in sheet order.
    std::vector<Entry> candidates(const ReaderNode& element, const std::optional<QString>& pseudo) const;
    // The same into `out`, emptied first: a cascade keeps one list for all its elements.
    void candidates(const ReaderNode& element, const std::optional<QString>& pseudo, std::vector<Entry>& out) const;
    bool hasPseudoCandidates(const ReaderNode& element, const QString& pseudo) const;
    // Whether the rule at this position may match one of two like siblings and not the
    // other (CssSelectorMatcher::dependsOnSiblings).
    bool dependsOnSiblings(int position) const { return siblingDependent_[size_t(position)]; }
    const QSet<QString>& pseudoElements() const { return pseudoElements_; }

private:
    struct Buckets {
        std::vector<Entry> universal;
        QHash<QString, std::vector<Entry>> ids;
        QHash<QString, std::vector<Entry>> classes;
        QHash<QString, std::vector<Entry>> tags;
    };

    const Buckets* bucketsFor(const std::optional<QString>& pseudo) const;

    Buckets plain_;
    QHash<QString, Buckets> pseudo_;
    QSet<QString> pseudoElements_;
    std::vector<bool> siblingDependent_;
};

} // namespace detail
