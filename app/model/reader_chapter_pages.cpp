/*
 * Finds the chapter around a page by walking the sorted start pages until one lies beyond it.
 */
#include "app/model/reader_chapter_pages.h"

#include <algorithm>

ReaderChapterPages ReaderChapterPages::fromStarts(int page, int pageCount, const QList<int>& starts)
{
    QList<int> sorted{0};
    for (const int start : starts) {
        if (start >= 0 && start < pageCount) {
            sorted.append(start);
        }
    }
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    int first = 0;
    // For page 7 of 10 with starts 5 and 8, 8 is the first start past it, giving 5 to 7.
    for (const int start : sorted) {
        if (page < start) {
            return {first, start - 1};
        }
        first = start;
    }
    return {first, pageCount >= 1 ? pageCount - 1 : 0};
}
