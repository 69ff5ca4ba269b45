#pragma once

#include <optional>

// The span the progress slider shows, as book fractions: the whole book, or one chapter.
// `start`/`end` are in the measure of the position the reader publishes; `bookStart` and
// `bookEnd` are in the measure of the jump it accepts, for a reader whose two differ (the
// comic reader publishes single pages but jumps by spreads).
struct ReaderProgressRange {
    double start = 0;
    double end = 1;
    std::optional<double> bookStart;
    std::optional<double> bookEnd;

    static const ReaderProgressRange full;
    // No chapter could be told, or a book of at most one page.
    static const ReaderProgressRange empty;

    // The slider value 0..1 of a published book fraction; 0 on a span without length.
    double toLocal(double bookFraction) const;
    // The fraction to jump to for a slider value (clamped to 0..1 first).
    double toBook(double local) const;
    // Pages `first`..`last` (0-based, inclusive) of a book of `pageCount` pages.
    static ReaderProgressRange pages(int pageCount, int first, int last);

    bool operator==(const ReaderProgressRange&) const = default;
};
