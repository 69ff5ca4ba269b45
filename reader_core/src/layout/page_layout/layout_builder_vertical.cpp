// Vertical text: the upright characters of a paragraph become fixed-advance glyph objects
// that the painter turns back upright inside the quarter-turned page, and ruby is set
// beside its base, one glyph after another at half size.

#include "reader_core/src/layout/page_layout/layout_builder.h"

#include "reader_core/src/layout/page_layout/reader_group_fragment.h"
#include "reader_core/src/layout/page_layout/reader_text_fragment.h"
#include "reader_core/src/layout/page_layout/unit_steps.h"
#include "reader_core/src/layout/page_layout/vertical_characters.h"
#include "reader_core/src/layout/reader_assets/reader_assets.h"
#include "reader_core/src/layout/reader_text_painter/reader_text_span.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace detail {

namespace {

// A unit of this value in the source text need not stand for an object: verticalize asks objectAt,
// and where that answers null the unit goes on as an ordinary character.
constexpr char16_t objectUnit = 0xFFFC;

// The characters of a text as [start, end) code-unit ranges, in order.
std::vector<std::pair<int, int>> characters(const QString& text)
{
    std::vector<std::pair<int, int>> out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int start = 0;
    while (start < text.size()) {
        qsizetype next = finder.toNextBoundary();
        // The finder answers -1 when it has no further boundary, and `start` would then never move
        // on. Taking the rest of the text as the last character ends the loop.
        if (next <= start) {
            next = text.size();
        }
        out.emplace_back(start, int(next));
        start = int(next);
    }
    return out;
}

// Appends the characters from `from` that end by `to` and answers where the next one
// begins. The finder reads all it is given when made, so it is given a step's length at the
// most; a character longer than that is cut there, never inside a surrogate pair.
int charactersUpTo(const QString& value, int from, int to, std::vector<std::pair<int, int>>& out)
{
    const int n = int(value.size());
    const int windowEnd = std::min(n, from + UnitSteps::unitsPerStep);
    // The finder sees only the window, so its positions count from `from`, not from the start of
    // `value`; `from` is added back before a boundary is compared or stored.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, QStringView(value).sliced(from, windowEnd - from));
    int start = from;
    while (start < to) {
        const qsizetype next = finder.toNextBoundary();
        // No boundary beyond `start` means that the rest of the window is one character.
        const int at = next <= start - from ? windowEnd : from + int(next);
        if (at == windowEnd && windowEnd < n) {
            // The text past the window may go on with this character.
            if (start > from) {
                // The characters already appended are progress enough. The next call begins at
                // this one, with a whole window of its own.
                break;
            }
            // The first character fills the window, so it is cut here or the caller would get
            // nowhere. Where the cut would part a surrogate pair, the low half is taken too, one
            // unit past the window. The answer may therefore lie beyond `to`.
            const int cut = value[windowEnd - 1].isHighSurrogate() && value[windowEnd].isLowSurrogate() ? windowEnd + 1 : windowEnd;
            out.emplace_back(from, cut);
            return cut;
        }
        if (at > to) {
            break;
        }
        out.emplace_back(start, at);
        start = at;
    }
    return start;
}

} // namespace

// Equal characters in the same style and stroke share one painter, so each combination is laid out
// once. A painter answered from here has already been laid out, whether it is new or comes from
// the cache.
std::shared_ptr<ReaderTextPainter> LayoutBuilder::uprightGlyph(const QString& character, const TextStyle& style,
                                                               const std::optional<ReaderTextStroke>& stroke)
{
    const GlyphKey key{character, style, stroke};
    if (const auto it = verticalGlyphs_.constFind(key); it != verticalGlyphs_.constEnd()) {
        return *it;
    }
    // The style's own line height would add space around the glyph, so it is replaced by 1. The
    // key was made before this and holds the style as it was passed.
    TextStyle outer = style;
    outer.height = 1.0;
    std::shared_ptr<const InlineSpan> span;
    if (character == u"\u3000") {
        // The zero-width space keeps the ideographic space from being trimmed away.
        TextStyle joiner;
        // The joiner hangs below `outer`, whose spacing would pass down to it. Zeros set here keep
        // the zero-width space from widening the glyph.
        joiner.letterSpacing = 0;
        joiner.wordSpacing = 0;
        span = std::make_shared<TextSpan>(
            QString(), outer,
            std::vector<std::shared_ptr<const InlineSpan>>{
                std::make_shared<ReaderTextSpan>(character, std::nullopt, std::vector<std::shared_ptr<const InlineSpan>>{}, stroke),
                std::make_shared<TextSpan>(QStringLiteral("\u200B"), joiner)});
    } else {
        span = std::make_shared<ReaderTextSpan>(character, outer, std::vector<std::shared_ptr<const InlineSpan>>{}, stroke);
    }
    ReaderTextPainterOptions options;
    options.verticalUnderline = true;
    auto painter = keepPainter(span, ReaderTextDirection::ltr, options);
    painter->layout();
    verticalGlyphs_.insert(key, painter);
    return painter;
}

// Works in two passes: the first splits the text and tells the characters apart, the second builds
// the new text from them. An upright character becomes one object however many code units it had,
// so offsets in the result need not match offsets in the source; the way back leads through the
// source range that each part carries. `steps` is held by reference and must outlive the task.
QCoro::Task<InlineText::Ptr> LayoutBuilder::verticalize(InlineText::Ptr source, UnitSteps& steps)
{
    auto out = InlineText::create();
    out->setBoxes(source->boxes());
    const QString& value = source->value();
    // One block anywhere in the paragraph changes how all its upright characters are aligned, so
    // this has to be known before the first object is made.
    const bool holdsBlock = std::any_of(source->objects().begin(), source->objects().end(),
                                        [](const InlineObject& object) { return object.block != nullptr; });
    // An object per upright character, sized once: grown by doubling, a long paragraph's
    // objects would be moved and their memory touched about twice. The characters are
    // found and told apart a stretch per step.
    std::vector<std::pair<int, int>> units;
    // Runs parallel to `units`: the second pass reads the kind of a character under the same
    // index.
    std::vector<VerticalCharacter> kinds;
    size_t objects = 0;
    for (int from = 0; from < int(value.size());) {
        if (auto wait = steps.ask()) {
            co_await std::move(*wait);
        }
        // Only the characters this step has added are still to be told apart.
        const size_t found = units.size();
        from = charactersUpTo(value, from, steps.take(value, from, int(value.size())), units);
        for (size_t k = found; k < units.size(); ++k) {
            const auto [start, end] = units[k];
            kinds.push_back(VerticalCharacter::of(QStringView(value).sliced(start, end - start)));
            // A bare U+FFFC without an object is counted as well, so the sum may be a little too
            // high, which costs only reserved room.
            objects += kinds.back().upright || value[start] == QChar(objectUnit) ? 1 : 0;
        }
    }
    out->reserveObjects(objects);
    int lastStretch = -1;
    for (size_t unit = 0; unit < units.size(); ++unit) {
        const auto [start, end] = units[unit];
        const InlineRun& run = *source->runAt(start);
        // Every 128 code units the caller may give way, whatever the characters.
        const bool crossed = start / 128 != lastStretch;
        // The stretch is compared with the last one instead of testing for multiples of 128, which
        // a character of several units can step over: starts of 127 and then 129 give stretches 0
        // and 1, and the second still counts as crossed.
        lastStretch = start / 128;
        if (const InlineObject* carried = value[start] == QChar(objectUnit) ? source->objectAt(start) : nullptr) {
            // The copy keeps what the carried object holds, such as its size and block, but drops
            // the settings of an upright glyph, so that it is not taken for one.
            InlineObject copy = *carried;
            copy.glyphPainter.reset();
            copy.inkBounds.reset();
            copy.verticalLr = false;
            copy.countOnly = false;
            copy.spaceGlyph = false;
            copy.quarterTurns = 0;
            out->object(std::move(copy), run.style());
            // Anything joined to the placeholder stays text of its own.
            for (int i = start + 1; i < end; ++i) {
                out->add(QStringView(value).sliced(i, 1), source->starts(i), source->ends(i), run.style(), run.href, run.stroke);
            }
            if (crossed) {
                if (auto wait = passCheckpoint(checkpoint_)) {
                    co_await std::move(*wait);
                }
            }
            continue;
        }
        const QStringView character = QStringView(value).sliced(start, end - start);
        const VerticalCharacter kind = kinds[unit];
        if (!kind.upright) {
            // Added unit by unit, because each code unit has its own source start and end. Added
            // as a whole, the character would give all its units a single range.
            for (int i = start; i < end; ++i) {
                out->add(character.sliced(i - start, 1), source->starts(i), source->ends(i), run.style(), run.href, run.stroke);
            }
            if (crossed) {
                if (auto wait = passCheckpoint(checkpoint_)) {
                    co_await std::move(*wait);
                }
            }
            continue;
        }
        InlineObject object;
        const double fontSize = run.style().effectiveFontSize();
        // Width runs along the line and so takes the letter spacing, while the height stays the
        // font size. A 16 font with spacing -2 advances 14; with spacing -20 the advance stops at
        // 0 and does not turn negative.
        object.size = QSizeF(std::max(0.0, fontSize + run.style().letterSpacing.value_or(0)), fontSize);
        object.start = source->starts(start);
        // The range reaches to the end of the character's last unit, so a base with its combining
        // marks maps back to the source as one.
        object.end = source->ends(end - 1);
        object.href = run.href;
        object.verticalLr = verticalLr_;
        object.quarterTurns = kind.quarterTurns;
        object.countOnly = countOnly_;
        object.cornerRadius = ReaderCornerRadii{};
        if (holdsBlock) {
            // An offset equal to the height stands the whole glyph box on the baseline. Its place
            // then does not depend on the bottom of a line that a block may have made much taller.
            object.alignment = PlaceholderAlignment::baseline;
            object.baselineOffset = fontSize;
        } else {
            object.alignment = PlaceholderAlignment::bottom;
        }
        bool measured = false;
        // A counting pass needs only the size and range set above. The text comes out equally
        // long, without a glyph being laid out or ink measured.
        if (!countOnly_) {
            const QString glyph = character.toString();
            object.glyphPainter = uprightGlyph(glyph, run.style(), run.stroke);
            if (kind.measuresInk) {
                TextStyle inkStyle = run.style();
                // The ink is measured at the size and line height the glyph was laid out with, so
                // that the bounds fit the painter they are handed over with.
                inkStyle.fontSize = fontSize;
                inkStyle.height = 1.0;
                object.inkBounds = co_await assets_->punctuationMetrics().bounds(glyph, inkStyle, *object.glyphPainter);
                measured = true;
            }
        }
        // Measuring ink can be slow, so a checkpoint follows each measured glyph as well as each
        // new stretch.
        if (measured || crossed) {
            if (auto wait = passCheckpoint(checkpoint_)) {
                co_await std::move(*wait);
            }
        }
        out->object(std::move(object), run.style());
    }
    InlineText::Ptr result = out;
    co_return result;
}

// Sets base and annotation as two rows of single glyphs in one block as long as the longer row.
// The texts and the style are taken by value because the task is suspended at its waits and must
// own what it reads afterwards.
QCoro::Task<MeasuredBlock> LayoutBuilder::verticalRuby(QString base, QString annotation, ReaderTextStyle style,
                                                        SourceRange range)
{
    const double s = style.textStyle.fontSize.value_or(settings_.fontSize);
    const double ls = style.textStyle.letterSpacing.value_or(0);

    // One fragment per character, its glyph box starting at the fragment's origin.
    const auto glyphs = [&](const QString& text, double z) -> QCoro::Task<std::vector<ReaderPaintFragmentPtr>> {
        // This lambda is itself a coroutine and reads its captures through the closure. That holds
        // because both calls are awaited below, while the closure and the texts still live in the
        // outer frame.
        TextStyle glyphStyle = style.textStyle;
        glyphStyle.fontSize = z;
        glyphStyle.height = 1.0;
        // The letter spacing is left out of the glyph boxes and put back between them by lengthOf
        // and place; kept here, it would count twice.
        glyphStyle.letterSpacing = 0;
        std::vector<ReaderPaintFragmentPtr> fragments;
        for (const auto& [start, end] : characters(text)) {
            auto single = InlineText::create();
            // Each character, of base and annotation alike, carries the range of the whole ruby,
            // as no finer position is known here.
            single->add(QStringView(text).sliced(start, end - start), range.start(), range.end(), glyphStyle, std::nullopt,
                        style.stroke);
            UnitSteps steps(checkpoint_);
            InlineText::Ptr verticalized = co_await verticalize(single, steps);
            ReaderTextPainterOptions options;
            StrutStyle strut;
            strut.fontFamilies = glyphStyle.fontFamilies.value_or(QStringList());
            strut.fontSize = z;
            strut.height = 1.0;
            strut.fontWeight = glyphStyle.fontWeight;
            strut.italic = glyphStyle.italic;
            // The line keeps the strut's height even when a fallback font with taller metrics
            // supplies the glyph.
            strut.forceStrutHeight = true;
            options.strutStyle = strut;
            auto painter = keepPainter(verticalized->span(), ReaderTextDirection::ltr, options);
            painter->setPlaceholderDimensions(verticalized->dimensions());
            painter->layout();
            // Text that was not made upright is centred across the row: a painter 20 high in a row
            // of 16 moves by -2.
            QPointF offset(0, (z - painter->height()) / 2);
            if (!verticalized->objects().empty()) {
                const std::vector<TextBox> boxes = painter->inlinePlaceholderBoxes();
                if (!boxes.empty()) {
                    // An upright character is a placeholder inside the painter's line. Moving it
                    // by its own top left corner brings the glyph box to the fragment's origin.
                    offset = -boxes.front().rect.topLeft();
                }
            }
            ReaderTextFragment::Line line;
            line.painter = painter;
            line.offset = offset;
            line.bounds = QRectF(0, 0, painter->maxIntrinsicWidth(), z);
            line.start = 0;
            line.end = verticalized->length();
            line.text = verticalized;
            line.vertical = true;
            line.mirrored = verticalLr_;
            fragments.push_back(std::make_shared<ReaderTextFragment>(std::move(line)));
        }
        co_return fragments;
    };
    const std::vector<ReaderPaintFragmentPtr> baseGlyphs = co_await glyphs(base, s);
    const std::vector<ReaderPaintFragmentPtr> annotationGlyphs = co_await glyphs(annotation, 0.5 * s);
    const auto lengthOf = [&](const std::vector<ReaderPaintFragmentPtr>& fragments) {
        double total = 0;
        for (const auto& fragment : fragments) {
            total += fragment->bounds().width();
        }
        // Spacing stands between glyphs only: three of 16 with spacing 2 make 48 + 4 = 52. The
        // floor at zero keeps an empty row from having a length of -2.
        return total + double(std::max<qsizetype>(qsizetype(fragments.size()) - 1, 0)) * ls;
    };
    const double lb = lengthOf(baseGlyphs);
    const double la = lengthOf(annotationGlyphs);
    const double rubyLength = std::max(lb, la);

    MeasuredBlock block;
    const auto place = [&](const std::vector<ReaderPaintFragmentPtr>& fragments, double l, double y, bool spread) {
        // With a base 48 long and two annotation glyphs of 8, no letter spacing, the gap is (48 -
        // 16) / 1 = 32 and the glyphs start at 0 and 40, flush with both ends. A single glyph has
        // no gap to widen and is centred at 20, as is a row that is not spread.
        const double gap = spread && fragments.size() >= 2 ? (rubyLength - l) / double(fragments.size() - 1) : 0;
        double x = gap > 0 ? 0 : (rubyLength - l) / 2;
        for (const auto& fragment : fragments) {
            block.fragments.push_back(
                std::make_shared<ReaderGroupFragment>(std::vector<ReaderPaintFragmentPtr>{fragment}, QPointF(x, y)));
            x += fragment->bounds().width() + ls + gap;
        }
    };
    // With s = 16 the base lies at 8 to 24 and the annotation at -1 to 7, or, for left-to-right
    // columns, at 0 to 16 and 17 to 25. The annotation thus keeps one unit off the base and
    // reaches one unit beyond the block's height of 24.
    place(baseGlyphs, lb, verticalLr_ ? 0 : 0.5 * s, false);
    place(annotationGlyphs, la, verticalLr_ ? s + 1 : -1, true);
    // The spacing after the last glyph belongs to the block, so what follows the ruby keeps the
    // same distance as between characters.
    block.width = rubyLength + ls;
    block.height = 1.5 * s;
    co_return block;
}

} // namespace detail
