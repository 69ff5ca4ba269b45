#include "reader_core/src/layout/paragraph/line_breaker.h"
#include "reader_core/src/layout/paragraph/text_units.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <memory>

namespace detail {

namespace {

// Widths are sums of many advances; a line that fills the width exactly must fit.
constexpr double fitTolerance = 1e-6;

// One iterator per thread, given each text in turn: building one from ICU's rule data
// costs more than breaking a short paragraph (a table cell, a caption).
icu::BreakIterator* lineIterator()
{
    thread_local const std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode error = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createLineInstance(icu::Locale::getRoot(), error));
        return U_FAILURE(error) ? nullptr : std::move(made);
    }();
    return iterator.get();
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
    UText utext = UTEXT_INITIALIZER;
    utext_openUChars(&utext, reinterpret_cast<const UChar*>(text.utf16()), text.size(), &error);
    it->setText(&utext, error);
    // ICU does not break after every line control (the information separators count as
    // combining marks there), so each one that does not join a line feed ends its line here.
    auto endsLineAt = [&text](int p) {
        return p > 0 && isLineControl(text.at(p - 1).unicode()) && !(text.at(p - 1) == u'\r' && p < text.size() && text.at(p) == u'\n');
    };
    int scanned = 0;
    for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next()) {
        for (int q = scanned + 1; q < p; ++q) {
            if (endsLineAt(q)) {
                opportunities_.push_back({q, true});
            }
        }
        scanned = p;
        const bool hard = p > 0 && isLineControl(text.at(p - 1).unicode());
        opportunities_.push_back({p, hard || p == text.size()});
    }
    utext_close(&utext);
    if (opportunities_.empty() || opportunities_.back().position != text.size()) {
        opportunities_.push_back({int(text.size()), true});
    }
}

int LineBreaker::contentEnd(int start, int end) const
{
    while (end > start && isWhiteSpace(text_.at(end - 1).unicode())) {
        --end;
    }
    return end;
}

std::vector<LineRange> LineBreaker::lines(const ShapedParagraph& shaped, double maxWidth, int maxLines) const
{
    std::vector<LineRange> out;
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
    return out;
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
