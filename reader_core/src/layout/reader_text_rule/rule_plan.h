#pragma once

#include "reader_core/src/layout/reader_text_rule/reader_text_rule.h"

#include <QList>
#include <QMetaType>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

namespace detail {

// A styled text as it crosses to the rule worker: styles are indexes into a table that
// stays with the caller. Pair k of `applied` defines table entry (table size + k): the
// style at the pair's index with the pair's rule's style applied.
struct RulePlan {
    QString text;
    QList<std::uint32_t> styles;
    QList<std::uint32_t> starts;
    QList<std::uint32_t> ends;
    QList<std::pair<std::uint32_t, std::uint32_t>> applied;  // (style index, rule index)

    // Applies the rules in order, each to what the previous ones made. None when no rule
    // matched anything: the plan stays as it came. `stop` is asked between rules, between
    // segments and during every search; when it answers true the work ends with
    // EcmaSearchStoppedError.
    std::optional<RulePlan> apply(const QList<ReaderTextRule>& rules, std::uint32_t styleTableSize, bool inHeading,
                                  const EcmaRegExp::StopCheck& stop = {}) const;

    bool operator==(const RulePlan&) const = default;
};

} // namespace detail

Q_DECLARE_METATYPE(detail::RulePlan)
