/*
 * Runs text rules over a styled text kept as parallel arrays, with one style, start and end entry
 * for each UTF-16 unit. Each active rule reads the plan left by the last rule that matched and
 * writes a new one: stretches between matches are copied across, matches are restyled or replaced.
 * Styles are only numbered here: a restyled index becomes a new index past the caller's table,
 * recorded as an (index, rule) pair. The rules of one run share that pair list, so new indexes
 * stay unique and can build on one another.
 */
#include "reader_core/src/layout/reader_text_rule/rule_plan.h"

#include <QHash>

namespace detail {

namespace {

constexpr char16_t objectReplacement = 0xFFFC;

// Decorated style indexes of one rule: each source index maps to one new entry.
class StyleDecorator {
public:
    StyleDecorator(QList<std::pair<std::uint32_t, std::uint32_t>>& applied, std::uint32_t tableSize,
                   std::uint32_t ruleIndex, bool hasStyle)
        : applied_(applied), tableSize_(tableSize), ruleIndex_(ruleIndex), hasStyle_(hasStyle)
    {
    }

    std::uint32_t operator()(std::uint32_t index)
    {
        if (!hasStyle_) {
            return index;
        }
        const auto found = mapped_.constFind(index);
        if (found != mapped_.constEnd()) {
            return *found;
        }
        // With a table of 10 entries and 2 pairs made so far, the new style is 12. The size has to
        // be read before the append, so that entry (table size + k) belongs to pair k.
        const auto decorated = tableSize_ + static_cast<std::uint32_t>(applied_.size());
        applied_.append({index, ruleIndex_});
        mapped_.insert(index, decorated);
        return decorated;
    }

private:
    QList<std::pair<std::uint32_t, std::uint32_t>>& applied_;
    std::uint32_t tableSize_;
    std::uint32_t ruleIndex_;
    bool hasStyle_;
    QHash<std::uint32_t, std::uint32_t> mapped_;
};

// Cuts the four arrays alike so that they stay in step; an empty range copies nothing.
void copyRange(const RulePlan& from, qsizetype start, qsizetype end, RulePlan& to)
{
    to.text += QStringView(from.text).sliced(start, end - start);
    to.styles += from.styles.mid(start, end - start);
    to.starts += from.starts.mid(start, end - start);
    to.ends += from.ends.mid(start, end - start);
}

// Applies one rule; false when it matched nothing (and `out` is to be dropped).
bool applyRule(const RulePlan& in, const ReaderTextRule& rule, std::uint32_t ruleIndex, std::uint32_t tableSize,
               QList<std::pair<std::uint32_t, std::uint32_t>>& applied, RulePlan& out,
               const EcmaRegExp::StopCheck& stop)
{
    const EcmaRegExp& expression = rule.expression();
    StyleDecorator decorate(applied, tableSize, ruleIndex, rule.hasStyle());
    out.text.reserve(in.text.size());
    out.styles.reserve(in.styles.size());
    out.starts.reserve(in.starts.size());
    out.ends.reserve(in.ends.size());
    bool matched = false;
    qsizetype copied = 0;
    qsizetype segmentStart = 0;
    const qsizetype length = in.text.size();
    while (segmentStart <= length) {
        qsizetype segmentEnd = in.text.indexOf(QChar(objectReplacement), segmentStart);
        if (segmentEnd < 0) {
            segmentEnd = length;
        }
        if (segmentEnd > segmentStart) {
            // Each segment is a subject of its own, so ^ and $ meet the placeholders.
            const QString segment = in.text.mid(segmentStart, segmentEnd - segmentStart);
            for (const EcmaMatch& match : expression.allMatches(segment, 0, stop)) {
                // An empty match, as `a*` can give, covers no unit to take a style or source range
                // from.
                if (match.end() == match.start()) {
                    continue;
                }
                matched = true;
                const qsizetype start = segmentStart + match.start();
                const qsizetype end = segmentStart + match.end();
                copyRange(in, copied, start, out);
                if (!rule.replacement) {
                    for (qsizetype i = start; i < end; ++i) {
                        out.text += in.text[i];
                        out.styles.append(decorate(in.styles[i]));
                        out.starts.append(in.starts[i]);
                        out.ends.append(in.ends[i]);
                    }
                } else {
                    // The replacement takes the style of the first matched unit, and each inserted
                    // unit points at the whole match: for units 4 to 6 that is starts[4] and
                    // ends[6]. An empty replacement just drops the match.
                    const QString inserted = rule.replace(segment, match);
                    const std::uint32_t style = decorate(in.styles[start]);
                    out.text += inserted;
                    for (qsizetype i = 0; i < inserted.size(); ++i) {
                        out.styles.append(style);
                        out.starts.append(in.starts[start]);
                        out.ends.append(in.ends[end - 1]);
                    }
                }
                copied = end;
            }
        }
        // The placeholder is stepped over, not lost: it lies past `copied`, so the next copyRange
        // takes it along.
        segmentStart = segmentEnd + 1;
    }
    if (!matched) {
        return false;
    }
    copyRange(in, copied, length, out);
    return true;
}

} // namespace

std::optional<RulePlan> RulePlan::apply(const QList<ReaderTextRule>& rules, std::uint32_t styleTableSize,
                                        bool inHeading, const EcmaRegExp::StopCheck& stop) const
{
    std::optional<RulePlan> current;
    QList<std::pair<std::uint32_t, std::uint32_t>> appliedPairs = applied;
    for (qsizetype r = 0; r < rules.size(); ++r) {
        const ReaderTextRule& rule = rules[r];
        // Skipped rules still use up their number, since the pairs name a rule by its position in
        // the whole list.
        if (!rule.isActiveFor(inHeading) || rule.patternError()) {
            continue;
        }
        const RulePlan& input = current ? *current : *this;
        RulePlan next;
        const auto before = appliedPairs.size();
        if (applyRule(input, rule, static_cast<std::uint32_t>(r), styleTableSize, appliedPairs, next, stop)) {
            current = std::move(next);
        } else {
            appliedPairs.resize(before);
        }
    }
    // The plans in between carry no pairs; the last one gets the full list, with those this plan
    // came with in front.
    if (current) {
        current->applied = std::move(appliedPairs);
    }
    return current;
}

} // namespace detail
