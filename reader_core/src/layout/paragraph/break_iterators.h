#pragma once

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class BreakIterator;
U_NAMESPACE_END

namespace detail {

// This thread's ICU iterators over line-break opportunities and grapheme clusters, given
// each text in turn; null when ICU has no rules. Building one from ICU's rule data costs
// more than breaking a short paragraph, and the first of each kind in the process is built
// once and copied for every other thread, so a thread that lays out its first page after
// the font preparation only copies.
icu::BreakIterator* lineIterator();
icu::BreakIterator* characterIterator();

}  // namespace detail
