/*
 * Compiles the enabled rules once, then finds a book's title and author in its first lines or file
 * name and tests single lines for chapter headings. Both searches walk the rules in order and go
 * through matchRule, which runs the expression, picks the group and trims the text. The const
 * methods still change state, since each rule keeps its searcher and its dropped flag between
 * calls.
 */
#include "reader_core/src/txt/txt_recognition_rules.h"

#include "platform/tarvo_error.h"
#include "reader_core/src/txt/txt_white_space.h"

#include <algorithm>

namespace {

EcmaRegExp::Options ruleOptions(bool caseSensitive)
{
    EcmaRegExp::Options options;
    options.caseSensitive = caseSensitive;
    options.unicode = false;
    // A pathological user pattern must not hang the indexer: it counts as no match.
    options.timeLimitSteps = 500;
    return options;
}

// Decorations around a heading: a leading run of "=" and "*" with the space after it,
// and space followed by a trailing run.
const EcmaRegExp& headingDecoration()
{
    // Inside the brackets "*" is a plain character. Compiled on first use and then shared by all
    // calls.
    static const EcmaRegExp expression(QStringLiteral("^[=*]+\\s*|\\s*[=*]+$"), ruleOptions(true));
    return expression;
}

} // namespace

EcmaRegExp::Options TxtRecognitionRules::expressionOptions(bool caseSensitive)
{
    return ruleOptions(caseSensitive);
}

TxtRecognitionRules::TxtRecognitionRules(const std::vector<TxtRecognitionRule>& rules)
{
    std::vector<TxtRecognitionRule> enabled;
    std::copy_if(rules.begin(), rules.end(), std::back_inserter(enabled),
                 [](const TxtRecognitionRule& rule) { return rule.enabled; });
    // A stable sort keeps rules with equal sortOrder in the order given, which decides whose
    // result comes first.
    std::stable_sort(enabled.begin(), enabled.end(),
                     [](const TxtRecognitionRule& a, const TxtRecognitionRule& b) { return a.sortOrder < b.sortOrder; });
    for (auto& rule : enabled) {
        try {
            EcmaRegExp expression(rule.pattern, ruleOptions(rule.caseSensitive));
            EcmaRegExp::Searcher searcher(expression);
            // Worked out, like the pre-check, before the rule is moved into its entry.
            const bool findsChapters = rule.target == QLatin1String("chapter") && rule.source == QLatin1String("content");
            std::optional<TxtHeadingPreCheck> preCheck;
            if (findsChapters) {
                // The options must equal those of the expression above: with other case folding
                // the pre-check could skip lines that the rule matches.
                preCheck = TxtHeadingPreCheck::forPattern(rule.pattern, ruleOptions(rule.caseSensitive));
            }
            compiled_.push_back({std::move(rule), std::move(expression), std::move(searcher), false, findsChapters,
                                 std::move(preCheck)});
        } catch (const FormatError&) {
        }
    }
}

int TxtRecognitionRules::size() const
{
    return static_cast<int>(
        std::count_if(compiled_.begin(), compiled_.end(), [](const Compiled& compiled) { return !compiled.dropped; }));
}

// Gives nullopt for a dropped rule, no match, a group that took no part, or blank text, so callers
// simply go on to the next line or rule.
std::optional<QString> TxtRecognitionRules::matchRule(const Compiled& compiled, const QString& text)
{
    if (compiled.dropped) {
        return std::nullopt;
    }
    bool timedOut = false;
    const auto found = compiled.searcher.match(text, 0, timedOut);
    // A plain assignment is enough, as a rule already dropped has returned above.
    compiled.dropped = timedOut;
    if (!found) {
        return std::nullopt;
    }
    qint64 group = compiled.rule.groupIndex;
    // An index outside the pattern's groups means the whole match: 3 in a pattern with one group
    // becomes 0. A valid group that did not take part gets no such fallback.
    if (group < 1 || group > compiled.expression.captureCount()) {
        group = 0;
    }
    const auto span = found->group(static_cast<int>(group));
    if (!span) {
        return std::nullopt;
    }
    const QString result = trimTxtWhiteSpace(text.mid(span->start, span->length()));
    if (result.isEmpty()) {
        return std::nullopt;
    }
    return result;
}

std::optional<QString> TxtRecognitionRules::metadata(const QString& target, const QStringList& lines,
                                                     const QString& fileName) const
{
    const qsizetype lineCount = std::min<qsizetype>(lines.size(), kMetadataLines);
    for (const auto& compiled : compiled_) {
        if (compiled.rule.target != target) {
            continue;
        }
        // Any source other than "fileName" is matched against the lines.
        if (compiled.rule.source == QLatin1String("fileName")) {
            if (auto result = matchRule(compiled, fileName)) {
                return result;
            }
            continue;
        }
        // The dropped test ends the loop as soon as a line makes the rule time out.
        for (qsizetype i = 0; i < lineCount && !compiled.dropped; ++i) {
            if (auto result = matchRule(compiled, lines.at(i))) {
                return result;
            }
        }
    }
    return std::nullopt;
}

// The first rule with a result decides the title; later rules are not tried.
std::optional<QString> TxtRecognitionRules::chapterTitle(const QString& line) const
{
    for (const auto& compiled : compiled_) {
        if (!compiled.findsChapters || (compiled.preCheck && !compiled.preCheck->mayMatch(line))) {
            continue;
        }
        const auto result = matchRule(compiled, line);
        if (!result) {
            continue;
        }
        // Copies what lies between the decorations. In "== Chapter 1 ==" they span 0 to 3 and 12
        // to 15, which leaves "Chapter 1". A result of "***" is removed whole, and the line still
        // counts as a heading, with an empty title.
        QString stripped;
        qsizetype kept = 0;
        for (const auto& decoration : headingDecoration().allMatches(*result)) {
            stripped += result->mid(kept, decoration.start() - kept);
            kept = decoration.end();
        }
        stripped += result->mid(kept);
        return trimTxtWhiteSpace(stripped);
    }
    return std::nullopt;
}
