#pragma once

#include <QList>

#include <functional>

// The first and last page (0-based, inclusive) of the chapter around a page.
struct ReaderChapterPages {
    int first = 0;
    int last = 0;

    // Pages with equal keys form one chapter. The key function is asked only about the
    // run around `page` and one page past each end of it.
    template <typename Key>
    static ReaderChapterPages fromKeys(int page, int pageCount, const std::function<Key(int)>& key)
    {
        if (pageCount <= 0) {
            return {};
        }
        const Key current = key(page);
        int first = page;
        while (first > 0 && key(first - 1) == current) {
            --first;
        }
        int last = page;
        while (last < pageCount - 1 && key(last + 1) == current) {
            ++last;
        }
        return {first, last};
    }
    // Chapters start at page 0 and at every listed start inside the book, in any order.
    static ReaderChapterPages fromStarts(int page, int pageCount, const QList<int>& starts);

    bool operator==(const ReaderChapterPages&) const = default;
};
