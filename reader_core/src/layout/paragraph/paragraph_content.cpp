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

// A tree one level deep (what a layout's inline text makes): its style runs and text
// are made at their final size, not grown a piece at a time. Deeper trees just grow.
void reserveFor(ParagraphContent& out, const InlineSpan* root)
{
    const TextSpan* top = asTextSpan(root);
    if (!top) {
        return;
    }
    size_t runs = top->text.isEmpty() ? 0 : 1;
    size_t pieces = runs;
    qsizetype length = top->text.size();
    // The span of the last run made: placeholders after it of the same span share it.
    const InlineSpan* last = runs > 0 ? root : nullptr;
    for (const auto& child : top->children) {
        if (const TextSpan* text = asTextSpan(child.get())) {
            if (!text->children.empty()) {
                return;
            }
            if (!text->text.isEmpty()) {
                ++runs;
                ++pieces;
                length += text->text.size();
                last = child.get();
            }
        } else if (asPlaceholderSpan(child.get())) {
            runs += child.get() != last ? 1 : 0;
            ++pieces;
            ++length;
            last = child.get();
        }
    }
    out.styleRuns.reserve(runs);
    // One piece is shared with its span, never copied.
    if (pieces >= 2) {
        out.text.reserve(length);
    }
}

}  // namespace

ParagraphContent ParagraphContent::flatten(const InlineSpan* root, double textScale)
{
    ParagraphContent out;
    if (root && root->style) {
        out.rootStyle = scaled(*root->style, textScale);
    }
    reserveFor(out, root);
    visit(out, root, TextStyle{}, textScale, 0);
    return out;
}

}  // namespace detail
