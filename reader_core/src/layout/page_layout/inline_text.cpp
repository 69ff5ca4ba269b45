#include "reader_core/src/layout/page_layout/inline_text.h"

#include "platform/tarvo_error.h"
#include "reader_core/src/document/reader_document.h"
#include "reader_core/src/layout/page_layout/reader_paint_fragment.h"
#include "reader_core/src/layout/reader_text_painter/reader_text_painter.h"

#include <algorithm>

namespace detail {

void InlineText::appendNodeText(const ReaderNode* node, int nodeOffset, QStringView text)
{
    if (text.isEmpty()) {
        return;
    }
    stretches_.push_back({length(), node, nodeOffset, false});
    text_ += text;
}

void InlineText::appendSynthetic(QStringView text, const SourcePoint& point)
{
    if (text.isEmpty()) {
        return;
    }
    stretches_.push_back({length(), point.node(), point.offset(), true});
    text_ += text;
}

const InlineText::Stretch& InlineText::stretchAt(int i) const
{
    if (i < 0 || i >= length()) {
        throw RangeError(QStringLiteral("Inline text index out of range"));
    }
    const auto it = std::upper_bound(stretches_.begin(), stretches_.end(), i,
                                     [](int index, const Stretch& stretch) { return index < stretch.textStart; });
    return *(it - 1);
}

SourcePoint InlineText::starts(int i) const
{
    const Stretch& s = stretchAt(i);
    return SourcePoint(s.node, s.synthetic ? s.nodeOffset : s.nodeOffset + (i - s.textStart));
}

SourcePoint InlineText::ends(int i) const
{
    const Stretch& s = stretchAt(i);
    return SourcePoint(s.node, s.synthetic ? s.nodeOffset : s.nodeOffset + (i - s.textStart) + 1);
}

const ReaderDocument* InlineText::document() const
{
    return stretches_.empty() ? nullptr : ReaderDocument::ownerOf(stretches_.front().node);
}

std::optional<SourceRange> InlineText::range(int start, int end) const
{
    start = std::max(start, 0);
    end = std::min(end, length());
    if (start >= end) {
        return std::nullopt;
    }
    return SourceRange(starts(start), ends(end - 1));
}

std::optional<ReaderHit> InlineText::linkAt(const ReaderTextPainter& painter, QPointF local, int p, int start, int end,
                                            int painterStart) const
{
    for (const InlineRun& run : runs_) {
        if (!run.href) {
            continue;
        }
        const int a = std::max(start, run.start);
        const int b = std::min(end, run.end);
        if (a >= b) {
            continue;
        }
        for (const TextBox& box : painter.getBoxesForSelection({a - painterStart, b - painterStart})) {
            if (fragmentContains(box.rect, local)) {
                const int c = std::clamp(p, a, b);
                return ReaderHit(c == b ? ends(b - 1) : starts(c), run.href);
            }
        }
    }
    return std::nullopt;
}

} // namespace detail
