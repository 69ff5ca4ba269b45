#pragma once

#include "reader_core/src/layout/paragraph/shaped_paragraph.h"

#include <QString>

#include <vector>

namespace detail {

struct BreakOpportunity {
    int position = 0;
    bool hard = false;  // after a line feed or another mandatory break
};

// One line of text: [start, end) with its trailing white space and line feed;
// contentEnd is where the trailing white space begins.
struct LineRange {
    int start = 0;
    int end = 0;
    int contentEnd = 0;
    bool hard = false;
};

// Breaks greedily at the line-break opportunities of the Unicode rules (with their CJK
// rules); trailing white space hangs past the width; a word wider than the line breaks
// at grapheme boundaries.
class LineBreaker {
public:
    explicit LineBreaker(const QString& text);

    const std::vector<BreakOpportunity>& opportunities() const { return opportunities_; }

    // Into `out`, emptied first: a caller may lend its capacity from one paragraph to the next.
    void lines(const ShapedParagraph& shaped, double maxWidth, int maxLines, std::vector<LineRange>& out) const;
    // The widest hard-broken line, trailing white space included.
    double maxIntrinsicWidth(const ShapedParagraph& shaped) const;

    static bool isWhiteSpace(char16_t unit);

private:
    int contentEnd(int start, int end) const;

    const QString& text_;
    std::vector<BreakOpportunity> opportunities_;
};

}  // namespace detail
