#include "reader_core/src/layout/page_layout/own_line_painters.h"

#include "reader_core/src/layout/page_layout/inline_text.h"
#include "reader_core/src/layout/reader_text_painter/reader_text_painter.h"

#include <algorithm>
#include <vector>

namespace {

// The lines whose painters are built, the last used at the back: a few pages' worth, so
// that painting a page again or hitting its lines builds nothing. Everything here runs on
// one thread; the owners take their lines off the list.
struct BuiltLine {
    const OwnLinePainters* owner = nullptr;
    int start = 0;
    OwnLinePainters::Built built;
};
constexpr size_t builtLimit = 192;
thread_local std::vector<BuiltLine> builtLines;

}  // namespace

OwnLinePainters::~OwnLinePainters()
{
    std::erase_if(builtLines, [this](const BuiltLine& line) { return line.owner == this; });
}

OwnLinePainters::Built OwnLinePainters::painter(const detail::InlineText& text, int start, const OwnLine& line) const
{
    const auto found = std::find_if(builtLines.rbegin(), builtLines.rend(), [&](const BuiltLine& built) {
        return built.owner == this && built.start == start;
    });
    if (found != builtLines.rend()) {
        std::rotate(std::prev(found.base()), found.base(), builtLines.end());
        return builtLines.back().built;
    }
    std::vector<std::shared_ptr<const InlineSpan>> children{text.span(start, line.end, source_.guarded)};
    std::vector<PlaceholderDimensions> dimensions = text.dimensions(start, line.end);
    if (line.justified) {
        // An object wider than the band after the text: the text is stretched as a line
        // that is not the paragraph's last.
        children.push_back(std::make_shared<PlaceholderSpan>(PlaceholderAlignment::bottom));
        dimensions.push_back({QSizeF(source_.width + 1, 0), PlaceholderAlignment::bottom, TextBaseline::alphabetic,
                              std::nullopt});
    }
    ReaderTextPainterOptions options;
    options.textAlign = line.justified ? TextAlign::justify : TextAlign::left;
    options.underlineOffset = source_.underlineOffset;
    options.shapingCache = source_.shapingCache;
    auto painter = std::make_shared<ReaderTextPainter>(
        std::make_shared<TextSpan>(QString(), std::nullopt, std::move(children)), source_.direction, options);
    painter->setPlaceholderDimensions(std::move(dimensions));
    if (line.justified) {
        painter->layout(source_.width, source_.width);
    } else {
        painter->layout();
    }
    Built built{painter, QPointF()};
    if (const auto metrics = painter->computeLineMetrics(); !metrics.empty()) {
        built.delta = line.passOrigin - QPointF(metrics.front().left, metrics.front().baseline);
    }
    if (builtLines.size() >= builtLimit) {
        builtLines.erase(builtLines.begin());
    }
    builtLines.push_back({this, start, built});
    return built;
}

size_t OwnLinePainters::heldBytes() const
{
    size_t bytes = 0;
    for (const BuiltLine& line : builtLines) {
        bytes += line.owner == this ? line.built.painter->heldBytes() : 0;
    }
    return bytes;
}
