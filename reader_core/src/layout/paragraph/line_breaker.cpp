#include "reader_core/src/layout/paragraph/line_breaker.h"
#include "reader_core/src/layout/paragraph/break_iterators.h"
#include "reader_core/src/layout/paragraph/paragraph_scratch.h"
#include "reader_core/src/layout/paragraph/text_units.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <memory>

namespace detail {

namespace {

// Widths are sums of many advances; a line that fills the width exactly must fit.
constexpr double fitTolerance = 1e-6;

// Opportunities are gathered here and kept at their final size: grown in place, a
// paragraph's would be reallocated a few times and hold up to twice what it needs.
thread_local std::vector<BreakOpportunity> gatheredOpportunities;

bool isAsciiLetter(char16_t unit)
{
    return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z');
}

// Whether an opportunity at `at` is certain from the text before it alone: ASCII
// letters, spaces, then a letter at `at`. A space breaks before a letter unless an
// opening punctuation or quotation mark comes before the spaces, and what ICU finds
// before the letters never looks past them.
bool plainWordStartsAt(const char16_t* text, int n, int at)
{
    if (at >= n || !isAsciiLetter(text[at])) {
        return false;
    }
    int i = at;
    while (i > 0 && text[i - 1] == u' ') {
        --i;
    }
    return i < at && i > 0 && isAsciiLetter(text[i - 1]);
}

// The next opportunity after the opportunity `from` when the text there is ASCII
// letters, then spaces, then a letter: after the spaces, and none before (neither
// between letters nor before a space). 0 when the text there is anything else.
int nextPlainWordBreak(const char16_t* text, int n, int from)
{
    int i = from;
    while (i < n && isAsciiLetter(text[i])) {
        ++i;
    }
    if (i == from || i >= n || text[i] != u' ') {
        return 0;
    }
    while (i < n && text[i] == u' ') {
        ++i;
    }
    return i < n && isAsciiLetter(text[i]) ? i : 0;
}

}  // namespace

bool LineBreaker::isWhiteSpace(char16_t unit)
{
    // Only what hangs at a line end: a no-break space is meant to stay visible.
    return unit == u' ' || unit == u'\t' || unit == 0x3000 || (unit >= 0x2000 && unit <= 0x200A && unit != 0x2007)
        || unit == 0x205F || unit == 0x1680 || isLineControl(unit);
}

LineBreaker::LineBreaker(const QString& text) : text_(text)
{
    UErrorCode error = U_ZERO_ERROR;
    icu::BreakIterator* it = lineIterator();
    if (!it || text.isEmpty()) {
        opportunities_.push_back({int(text.size()), true});
        return;
    }
    // ICU does not break after every line control (the information separators count as
    // combining marks there), so each one that does not join a line feed ends its line here.
    const int n = int(text.size());
    const auto* units = reinterpret_cast<const char16_t*>(text.utf16());
    ScratchVector<BreakOpportunity> gathered(gatheredOpportunities);
    std::vector<BreakOpportunity>& found = *gathered;
    auto endsLineAt = [units, n](int p) {
        return isLineControl(units[p - 1]) && !(units[p - 1] == u'\r' && p < n && units[p] == u'\n');
    };
    int scanned = 0;
    auto add = [&](int p) {
        for (int q = scanned + 1; q < p; ++q) {
            if (endsLineAt(q)) {
                found.push_back({q, true});
            }
        }
        scanned = p;
        const bool hard = p > 0 && isLineControl(units[p - 1]);
        found.push_back({p, hard || p == n});
    };
    // Plain words are most of a Latin book's text and are broken here; ICU is given only
    // the stretches between them, each from an opportunity to one certain without what
    // follows it. Its iterator starts afresh at an opportunity, so each stretch breaks as
    // in the whole text; seeking it there instead costs more than breaking all of it.
    UText utext = UTEXT_INITIALIZER;
    int p = 0;
    while (p < n) {
        const int plain = nextPlainWordBreak(units, n, p);
        if (plain > 0) {
            add(plain);
            p = plain;
            continue;
        }
        int end = p + 1;
        while (end < n && !plainWordStartsAt(units, n, end)) {
            ++end;
        }
        utext_openUChars(&utext, reinterpret_cast<const UChar*>(units) + p, end - p, &error);
        it->setText(&utext, error);
        if (U_FAILURE(error)) {
            break;
        }
        for (int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next()) {
            add(p + b);
        }
        p = end;
    }
    utext_close(&utext);
    if (found.empty() || found.back().position != text.size()) {
        found.push_back({int(text.size()), true});
    }
    opportunities_.assign(found.begin(), found.end());
}

int LineBreaker::contentEnd(int start, int end) const
{
    while (end > start && isWhiteSpace(text_.at(end - 1).unicode())) {
        --end;
    }
    return end;
}

void LineBreaker::lines(const ShapedParagraph& shaped, double maxWidth, int maxLines, std::vector<LineRange>& out) const
{
    out.clear();
    auto full = [&] { return maxLines > 0 && int(out.size()) >= maxLines; };
    auto addLine = [&](int start, int end, bool hard) { out.push_back({start, end, contentEnd(start, end), hard}); };
    int lineStart = 0;
    int candidate = -1;
    size_t k = 0;
    while (k < opportunities_.size() && !full()) {
        const BreakOpportunity& o = opportunities_[k];
        const int content = contentEnd(lineStart, o.position);
        if (shaped.width(lineStart, content) <= maxWidth + fitTolerance) {
            if (o.hard) {
                addLine(lineStart, o.position, true);
                lineStart = o.position;
                candidate = -1;
            } else {
                candidate = o.position;
            }
            ++k;
            continue;
        }
        if (candidate > lineStart) {
            addLine(lineStart, candidate, false);
            lineStart = candidate;
            candidate = -1;
            continue;  // the same opportunity again, on the new line
        }
        // One word wider than the line: as many graphemes as fit, at least one.
        int cut = lineStart + 1;
        while (cut < content && !shaped.clusterStart[size_t(cut)]) {
            ++cut;
        }
        for (int b = cut + 1; b <= content; ++b) {
            if (!shaped.clusterStart[size_t(b)]) {
                continue;
            }
            if (shaped.width(lineStart, b) > maxWidth + fitTolerance) {
                break;
            }
            cut = b;
        }
        if (cut >= content) {
            // The rest of the word fits after all (white space made the difference).
            addLine(lineStart, o.position, o.hard);
            lineStart = o.position;
            candidate = -1;
            ++k;
            continue;
        }
        addLine(lineStart, cut, false);
        lineStart = cut;
        candidate = -1;
    }
    // A text that ends with a line feed has an empty last line.
    if (!full() && (out.empty() || (out.back().hard && out.back().end == text_.size() && text_.size() > 0
                                    && isLineControl(text_.at(text_.size() - 1).unicode())))) {
        addLine(int(text_.size()), int(text_.size()), true);
    }
}

double LineBreaker::maxIntrinsicWidth(const ShapedParagraph& shaped) const
{
    double widest = 0;
    int start = 0;
    for (const BreakOpportunity& o : opportunities_) {
        if (!o.hard) {
            continue;
        }
        int end = o.position;
        while (end > start && isLineControl(text_.at(end - 1).unicode())) {
            --end;
        }
        widest = std::max(widest, shaped.width(start, end));
        start = o.position;
    }
    return widest;
}

}  // namespace detail
