#include "reader_core/src/layout/paragraph/break_iterators.h"

#include <unicode/brkiter.h>

#include <memory>

namespace detail {

namespace {

using Make = icu::BreakIterator* (*)(const icu::Locale&, UErrorCode&);

icu::BreakIterator* made(Make make)
{
    UErrorCode error = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> iterator(make(icu::Locale::getRoot(), error));
    return U_FAILURE(error) ? nullptr : iterator.release();
}

// The first iterator is kept to be copied and never broken with, so threads may copy it at
// once; it is never freed, as a thread may still copy it while the process ends.
std::unique_ptr<icu::BreakIterator> copyOf(const icu::BreakIterator* first)
{
    return std::unique_ptr<icu::BreakIterator>(first ? first->clone() : nullptr);
}

}  // namespace

icu::BreakIterator* lineIterator()
{
    static const icu::BreakIterator* const first = made(&icu::BreakIterator::createLineInstance);
    thread_local const std::unique_ptr<icu::BreakIterator> iterator = copyOf(first);
    return iterator.get();
}

icu::BreakIterator* characterIterator()
{
    static const icu::BreakIterator* const first = made(&icu::BreakIterator::createCharacterInstance);
    thread_local const std::unique_ptr<icu::BreakIterator> iterator = copyOf(first);
    return iterator.get();
}

}  // namespace detail
