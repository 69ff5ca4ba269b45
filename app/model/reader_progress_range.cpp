/*
 * Converts between fractions of the book and slider values within a span.
 */
#include "app/model/reader_progress_range.h"

#include <algorithm>

const ReaderProgressRange ReaderProgressRange::full{0.0, 1.0, std::nullopt, std::nullopt};
const ReaderProgressRange ReaderProgressRange::empty{0.0, 0.0, std::nullopt, std::nullopt};

double ReaderProgressRange::toLocal(double bookFraction) const
{
    // Written so that a NaN bound also gives 0.
    if (!(end > start)) {
        return 0;
    }
    return std::clamp((bookFraction - start) / (end - start), 0.0, 1.0);
}

double ReaderProgressRange::toBook(double local) const
{
    // Each bound falls back on its own to the published measure when no jump bound is set.
    const double s = bookStart.value_or(start);
    const double e = bookEnd.value_or(end);
    return s + std::clamp(local, 0.0, 1.0) * (e - s);
}

ReaderProgressRange ReaderProgressRange::pages(int pageCount, int first, int last)
{
    if (pageCount <= 1) {
        return empty;
    }
    // The book's last page sits at 1.0: pages 5 to 10 of 11 give 0.5 to 1.0.
    const double span = pageCount - 1;
    return {first / span, last / span, std::nullopt, std::nullopt};
}
