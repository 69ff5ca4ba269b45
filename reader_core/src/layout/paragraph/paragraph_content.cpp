#include "reader_core/src/layout/paragraph/paragraph_content.h"

namespace detail {

namespace {

TextStyle scaled(TextStyle style, double scale)
{
    if (scale != 1 && style.fontSize) {
        style.fontSize = *style.fontSize * scale;
    }
    return style;
}

void visit(ParagraphContent& out, const InlineSpan* span, const TextStyle& inherited, double scale, int depth)
{
    if (!span || depth > maxSpanDepth) {
        return;
    }
    const TextStyle style = span->style ? span->style->mergedOver(inherited) : inherited;
    if (auto* placeholder = asPlaceholderSpan(span)) {
        const int at = int(out.text.size());
        out.text.append(QChar(placeholderCodeUnit));
        // Placeholders side by side that share their span and style share their run: vertical
        // text has one per upright character, and a run holds a whole style.
        TextStyle own = scaled(style, scale);
        StyleRun* last = out.styleRuns.empty() ? nullptr : &out.styleRuns.back();
        if (last && last->span == span && last->end == at && last->style == own) {
            last->end = at + 1;
        } else {
            out.styleRuns.push_back({at, at + 1, span, std::move(own)});
        }
        PlaceholderRun run;
        run.position = at;
        run.span = placeholder;
        run.styleRun = int(out.styleRuns.size()) - 1;
        run.dimensions.alignment = placeholder->alignment;
        run.dimensions.baseline = placeholder->baseline;
        out.placeholders.push_back(run);
        return;
    }
    auto* text = asTextSpan(span);
    if (!text) {
        return;
    }
    if (!text->text.isEmpty()) {
        const int at = int(out.text.size());
        out.text.append(text->text);
        out.styleRuns.push_back({at, int(out.text.size()), span, scaled(style, scale)});
    }
    for (const auto& child : text->children) {
        visit(out, child.get(), style, scale, depth + 1);
    }
}

}  // namespace

ParagraphContent ParagraphContent::flatten(const InlineSpan* root, double textScale)
{
    ParagraphContent out;
    if (root && root->style) {
        out.rootStyle = scaled(*root->style, textScale);
    }
    visit(out, root, TextStyle{}, textScale, 0);
    return out;
}

}  // namespace detail
