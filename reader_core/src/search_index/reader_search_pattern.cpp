/*
 * Escapes the query before compiling it, so "a.b" finds only a real dot, and keeps the expression
 * for repeated searches.
 */
#include "reader_core/src/search_index/reader_search_pattern.h"

ReaderSearchPattern::ReaderSearchPattern(const QString& query)
    : expression_(QRegularExpression::escape(query),
                  QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption)
{
}

std::vector<std::pair<int, int>> ReaderSearchPattern::find(const QString& text) const
{
    std::vector<std::pair<int, int>> hits;
    // An empty expression would match with length 0 at every position, so an empty query gives no
    // hits.
    if (expression_.pattern().isEmpty()) {
        return hits;
    }
    auto iterator = expression_.globalMatch(text);
    while (iterator.hasNext()) {
        const QRegularExpressionMatch match = iterator.next();
        hits.emplace_back(static_cast<int>(match.capturedStart()), static_cast<int>(match.capturedLength()));
    }
    return hits;
}
