/*
 * Cuts the excerpt and rebases the hit onto it: in a long text, start 100 and length 5 take units
 * 64 to 141 and put the hit at 36.
 */
#include "reader_core/src/search_index/reader_search_match.h"

#include <algorithm>

ReaderSearchMatch ReaderSearchMatch::around(const QString& text, int start, int length, QString location)
{
    const int size = static_cast<int>(text.size());
    int from = std::max(0, start - kContext);
    int to = std::min(size, start + length + kContext);
    if (from > 0 && text.at(from).isLowSurrogate() && text.at(from - 1).isHighSurrogate()) {
        ++from;
    }
    if (to < size && text.at(to).isLowSurrogate() && text.at(to - 1).isHighSurrogate()) {
        --to;
    }
    return {std::move(location), text.sliced(from, to - from), start - from, length};
}
