/*
 * Paints a laid-out paragraph as a stack of further layouts of the same text, each with a restyled
 * copy of the span tree. Painting first goes through `ensureLayers`, which walks the spans, builds
 * the layers they call for and collects underline segments; later paints reuse them. A new layout,
 * a justified line or released shaping discards that state, and the next paint builds it again.
 * The layers line up because `layer` repeats this painter's widths, placeholders and justified
 * lines, and because the copies change nothing but how text is painted. Underlines are kept as
 * segments in paragraph coordinates, which the horizontal, column and upright-glyph paths place
 * differently but draw through `paintSegment`.
 */
#include "reader_core/src/layout/reader_text_painter/reader_text_painter.h"

#include "reader_core/src/layout/paragraph/shaping_cache.h"

#include "reader_core/src/layout/paragraph/paragraph_content.h"
#include "reader_core/src/layout/reader_text_painter/reader_glyph_span.h"
#include "reader_core/src/layout/reader_text_painter/reader_text_span.h"

#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

using detail::ReaderUnderline;

namespace {

// The distance of an underline's top below the baseline, per unit of font size.
constexpr double underlineDistance = 0.06;
// In logical pixels: neighbouring boxes may miss each other by a rounding error and still count as
// touching.
constexpr double joinTolerance = 0.01;
// Every shadow layer is a full layout of the paragraph; a book's style sheet must not be
// able to ask for one per span of a long paragraph.
constexpr int maxShadowLayers = 32;

TextStyle effectiveStyle(const SpanStyle& own, const TextStyle& inherited)
{
    return own ? own->mergedOver(inherited) : inherited;
}

// A copy of a span tree with new styles; text spans pass their original effective style to
// their children. `restyle` gets the span and its effective style and returns the copy's
// style. Spans beyond the paragraph layer's depth limit are left out, as it does.
using Restyle = std::function<std::optional<TextStyle>(const InlineSpan& span, const TextStyle& effective)>;

std::shared_ptr<const InlineSpan> rewrite(const InlineSpan* span, const TextStyle& inherited, const Restyle& restyle,
                                          int depth = 0)
{
    if (!span || depth > detail::maxSpanDepth) {
        return nullptr;
    }
    const TextStyle effective = effectiveStyle(span->style, inherited);
    if (auto* placeholder = asPlaceholderSpan(span)) {
        // The copy is a plain placeholder and drops `glyphStyle`, but it must stay in the tree: it
        // holds a text position and takes one of the placeholder dimensions handed to the layer.
        return std::make_shared<PlaceholderSpan>(placeholder->alignment, placeholder->baseline,
                                                 restyle(*span, effective));
    }
    auto* text = asTextSpan(span);
    if (!text) {
        return nullptr;
    }
    std::vector<std::shared_ptr<const InlineSpan>> children;
    children.reserve(text->children.size());
    for (const auto& child : text->children) {
        if (auto copy = rewrite(child.get(), effective, restyle, depth + 1)) {
            children.push_back(std::move(copy));
        }
    }
    // The copy is a plain `TextSpan`, so a stroke does not carry over; `outline` therefore reads
    // it from the original span and turns it into a paint.
    return std::make_shared<TextSpan>(text->text, restyle(*span, effective), std::move(children));
}

// Visits every span in pre-order with its inherited and its effective style.
using Visit = std::function<void(const InlineSpan& span, const TextStyle& inherited, const TextStyle& effective)>;

void walk(const InlineSpan* span, const TextStyle& inherited, const Visit& visit, int depth = 0)
{
    if (!span || depth > detail::maxSpanDepth) {
        return;
    }
    const TextStyle effective = effectiveStyle(span->style, inherited);
    if (asPlaceholderSpan(span)) {
        visit(*span, inherited, effective);
        return;
    }
    auto* text = asTextSpan(span);
    if (!text) {
        return;
    }
    visit(*span, inherited, effective);
    for (const auto& child : text->children) {
        walk(child.get(), effective, visit, depth + 1);
    }
}

bool underlined(const TextStyle& style)
{
    return style.decoration && style.decoration->contains(TextDecoration::underline);
}

// Strips a style down to its glyphs, painted with `foreground`. The fields that shape and break
// text stay untouched, or the layer would no longer line up with the others. Background, shadows
// and decoration are set to empty values instead of being unset, so that a span cannot inherit
// them from its parent, and so that no layer covers the ones beneath it with a background.
TextStyle paintOnly(TextStyle style, const TextPaint& foreground)
{
    style.foreground = foreground;
    style.backgroundColor = QColor(Qt::transparent);
    style.shadows = QList<TextShadow>();
    style.decoration = TextDecoration{};
    return style;
}

TextPaint fill(const QColor& color, double blurSigma = 0)
{
    TextPaint paint;
    paint.color = color;
    paint.blurSigma = blurSigma;
    return paint;
}

// The layer of one shadow: only the glyphs of the spans that carry that very shadow at that
// position, in its colour and blur; everything else transparent.
std::shared_ptr<const InlineSpan> shadowText(const InlineSpan* root, int position, const TextShadow& shadow)
{
    return rewrite(root, TextStyle{}, [&](const InlineSpan&, const TextStyle& effective) {
        // Both the position and the value must match. A span with shadows [A, B] and one with [A]
        // share the layer of A at position 0, and only the first shows in the layer of B at
        // position 1.
        const bool shows
            = effective.shadows && position < effective.shadows->size() && effective.shadows->at(position) == shadow;
        // Converts the blur radius to a Gaussian sigma: a radius of 4 gives 4 * 0.57735 + 0.5 =
        // 2.81, while a radius of 0 stays at 0 and keeps the shadow sharp.
        const double sigma = shows && shadow.blurRadius > 0 ? shadow.blurRadius * 0.57735 + 0.5 : 0;
        return std::optional<TextStyle>(
            paintOnly(effective, fill(shows ? shadow.color : QColor(Qt::transparent), sigma)));
    });
}

std::shared_ptr<const InlineSpan> withoutShadows(const InlineSpan* root)
{
    return rewrite(root, TextStyle{}, [](const InlineSpan& span, const TextStyle&) {
        std::optional<TextStyle> style = span.style;
        if (style) {
            // An empty list, since an unset one would let the parent's shadows through. Spans
            // without a style of their own inherit from a parent already cleared.
            style->shadows = QList<TextShadow>();
        }
        return style;
    });
}

// The text without shadows and without underlines, which the painter draws itself.
std::shared_ptr<const InlineSpan> underlineText(const InlineSpan* root)
{
    return rewrite(root, TextStyle{}, [](const InlineSpan&, const TextStyle& effective) {
        TextStyle style = effective;
        style.shadows = QList<TextShadow>();
        if (style.decoration) {
            // Masks out the underline alone; overline and line-through remain with the paragraph's
            // own decoration painting.
            style.decoration->lines &= TextDecoration::overline | TextDecoration::lineThrough;
        }
        return std::optional<TextStyle>(style);
    });
}

std::shared_ptr<const InlineSpan> outline(const InlineSpan* root)
{
    return rewrite(root, TextStyle{}, [](const InlineSpan& span, const TextStyle&) {
        // Spans without a stroke get a transparent fill, set on each span so that a child does not
        // inherit its parent's stroke.
        TextPaint paint = fill(Qt::transparent);
        if (auto* text = dynamic_cast<const ReaderTextSpan*>(&span); text && text->stroke) {
            paint.color = text->stroke->color;
            paint.style = TextPaint::Style::stroke;
            paint.strokeWidth = text->stroke->width;
        }
        // The span's own style is enough here, because the layer's layout merges in the inherited
        // font settings again.
        return std::optional<TextStyle>(paintOnly(span.style.value_or(TextStyle{}), paint));
    });
}

}  // namespace

ReaderTextPainter::ReaderTextPainter(std::shared_ptr<const InlineSpan> text, TextDirection direction, Options options)
    : TextPainter(std::move(text), direction, options.textAlign, options.maxLines, std::move(options.strutStyle),
                  options.textScaleFactor),
      underlineOffset_(options.underlineOffset),
      verticalUnderline_(options.verticalUnderline)
{
    // Layers lay the same runs out again: they take this painter's shaping.
    setShapingCache(options.shapingCache ? std::move(options.shapingCache) : std::make_shared<ShapingCache>());
    setShortLived(options.shortLived);
}

ReaderTextPainter::~ReaderTextPainter() = default;

void ReaderTextPainter::setPlaceholderDimensions(std::vector<PlaceholderDimensions> dimensions)
{
    // Keeps a copy for `layer`, which needs the same dimensions to reserve the same space.
    placeholderDimensions_ = dimensions;
    TextPainter::setPlaceholderDimensions(std::move(dimensions));
}

void ReaderTextPainter::layout(double minWidth, double maxWidth)
{
    // Layers go even if the widths are the same as before, so every layout is followed by a
    // rebuild on the next paint.
    disposePaintLayers();
    layersReady_ = false;
    TextPainter::layout(minWidth, maxWidth);
}

void ReaderTextPainter::justifyLine(int line)
{
    TextPainter::justifyLine(line);
    // The layers must break and stretch exactly as this painter does.
    disposePaintLayers();
    layersReady_ = false;
}

void ReaderTextPainter::letGoOfShaping() const
{
    // Layers are whole layouts too; the next paint builds them again.
    disposePaintLayers();
    layersReady_ = false;
    TextPainter::letGoOfShaping();
}

void ReaderTextPainter::dispose()
{
    disposePaintLayers();
    TextPainter::dispose();
}

// Leaves `layersReady_` as it is. Whoever goes on painting afterwards must clear it too, or
// `ensureLayers` returns early and the text is painted without its shadows, strokes and
// underlines.
void ReaderTextPainter::disposePaintLayers() const
{
    if (outlineLayer_) {
        outlineLayer_->dispose();
        outlineLayer_.reset();
    }
    if (baseLayer_) {
        baseLayer_->dispose();
        baseLayer_.reset();
    }
    underlines_.clear();
    for (auto& [offset, painter] : shadowLayers_) {
        painter->dispose();
    }
    shadowLayers_.clear();
}

// Lays out a restyled copy exactly as this painter is laid out. The result is a plain
// `TextPainter`, so painting it builds no layers of its own.
std::unique_ptr<TextPainter> ReaderTextPainter::layer(std::shared_ptr<const InlineSpan> span) const
{
    // The line limit is kept so that a layer never paints lines this painter dropped.
    auto painter = std::make_unique<TextPainter>(std::move(span), textDirection(), textAlign(), maxLines(),
                                                 strutStyle(), textScaleFactor());
    // Cache and placeholder dimensions go in before the layout that uses them, and lines are
    // justified after it, since they exist only then.
    painter->setShapingCache(shapingCache());
    if (placeholderDimensions_) {
        painter->setPlaceholderDimensions(*placeholderDimensions_);
    }
    painter->layout(layoutMinWidth(), layoutMaxWidth());
    for (int line : justifiedLines()) {
        painter->justifyLine(line);
    }
    return painter;
}

void ReaderTextPainter::ensureLayers() const
{
    if (layersReady_) {
        return;
    }
    // Throws unless laid out, before anything is marked as built.
    (void)width();
    layersReady_ = true;
    const InlineSpan* root = text().get();

    bool anyStroke = false;
    bool anyUnderline = false;
    std::vector<std::vector<TextShadow>> shadows;  // distinct shadows per list position
    walk(root, TextStyle{}, [&](const InlineSpan& span, const TextStyle& inherited, const TextStyle& effective) {
        if (auto* text = dynamic_cast<const ReaderTextSpan*>(&span); text && text->stroke) {
            anyStroke = true;
        }
        if (auto* glyph = dynamic_cast<const ReaderGlyphSpan*>(&span)) {
            // An upright glyph's underline is found in `glyphStyle`, as the placeholder's own
            // style has no decoration.
            anyUnderline = anyUnderline || underlined(glyph->glyphStyle.mergedOver(inherited));
            return;
        }
        auto* text = asTextSpan(&span);
        // A span without text of its own needs no layer; its children are visited separately with
        // the style they inherit.
        if (!text || text->text.isEmpty()) {
            return;
        }
        anyUnderline = anyUnderline || underlined(effective);
        if (!effective.shadows) {
            return;
        }
        // Grouping by list position keeps the paint order: all first shadows lie beneath all
        // second ones. Equal shadows at one position share a layer, so a hundred spans with the
        // same shadow cost one layout.
        for (qsizetype i = 0; i < effective.shadows->size(); ++i) {
            if (shadows.size() <= size_t(i)) {
                shadows.resize(size_t(i) + 1);
            }
            auto& distinct = shadows[size_t(i)];
            if (std::find(distinct.begin(), distinct.end(), effective.shadows->at(i)) == distinct.end()) {
                distinct.push_back(effective.shadows->at(i));
            }
        }
    });

    bool anyShadow = false;
    for (size_t position = 0; position < shadows.size(); ++position) {
        for (const TextShadow& shadow : shadows[position]) {
            anyShadow = true;
            // Past the limit a shadow is dropped: of 40 distinct ones the first 32 are painted.
            // The base layer has no shadows either way, so the rest do not reappear there.
            if (shadowLayers_.size() < size_t(maxShadowLayers)) {
                shadowLayers_.emplace_back(shadow.offset, layer(shadowText(root, int(position), shadow)));
            }
        }
    }
    if (anyUnderline) {
        // This copy also has its shadows removed, so text with both underlines and shadows needs
        // just one base layer. Without either, `baseLayer_` stays null and the painter's own
        // layout is painted.
        baseLayer_ = layer(underlineText(root));
        collectUnderlines();
    } else if (anyShadow) {
        baseLayer_ = layer(withoutShadows(root));
    }
    if (anyStroke) {
        outlineLayer_ = layer(outline(root));
    }
}

// Turns the underlined spans into segments, line by line, from this painter's own layout. Appends
// to `underlines_`, which `disposePaintLayers` has emptied before a rebuild.
void ReaderTextPainter::collectUnderlines() const
{
    const std::vector<LineMetrics> lines = computeLineMetrics();
    const int n = int(lines.size());
    if (n == 0) {
        return;
    }
    struct LineUnderlines {
        std::vector<ReaderUnderline> segments;
        double glyphTop = std::numeric_limits<double>::infinity();
        double glyphBottom = -std::numeric_limits<double>::infinity();
    };
    std::vector<LineUnderlines> perLine(static_cast<size_t>(n));
    auto lineOf = [&](double centre) {
        int lo = 0;
        int hi = n;
        while (lo < hi) {
            const int mid = (lo + hi) / 2;
            if (centre <= lines[size_t(mid)].baseline + lines[size_t(mid)].descent) {
                hi = mid;
            } else {
                lo = mid + 1;
            }
        }
        return std::min(lo, n - 1);
    };

    // The text offset of the visited span in UTF-16 units, a placeholder counting as one. It
    // relies on the walk being pre-order: "ab", a glyph and "cd" take [0, 2), [2, 3) and [3, 5).
    int counter = 0;
    walk(text().get(), TextStyle{}, [&](const InlineSpan& span, const TextStyle& inherited, const TextStyle& own) {
        auto* glyph = dynamic_cast<const ReaderGlyphSpan*>(&span);
        int length = 0;
        TextStyle effective = own;
        if (glyph) {
            // The style of the glyph's run stands in for the placeholder's own.
            effective = glyph->glyphStyle.mergedOver(inherited);
            length = 1;
        } else if (asPlaceholderSpan(&span)) {
            ++counter;
            return;
        } else if (auto* text = asTextSpan(&span)) {
            length = int(text->text.size());
        }
        if (length > 0) {
            const bool underline = underlined(effective);
            for (const TextBox& box : getBoxesForSelection({counter, counter + length})) {
                const QRectF& r = box.rect;
                // Skips empty boxes, and boxes with NaN edges, for which the comparison is false
                // as well.
                if (!(r.right() > r.left())) {
                    continue;
                }
                const int lineIndex = lineOf((r.top() + r.bottom()) / 2);
                LineUnderlines& line = perLine[size_t(lineIndex)];
                // Extents count glyphs with and without an underline, so that a column's underline
                // clears every upright glyph of its line. On a line without such glyphs they stay
                // infinite, which `paintColumnUnderline` tests for.
                if (glyph) {
                    line.glyphTop = std::min(line.glyphTop, r.top());
                    line.glyphBottom = std::max(line.glyphBottom, r.bottom());
                }
                // Selection boxes hold the hanging white space at a line's end; the
                // underline ends with the text, as the paragraph's own decorations do.
                const LineMetrics& metrics = lines[size_t(lineIndex)];
                // With a line from 0 to 90 and a box reaching 100 over trailing spaces, the
                // underline stops at 90. A box wholly outside the line yields no segment.
                const double left = std::max(r.left(), metrics.left);
                const double right = std::min(r.right(), metrics.left + metrics.width);
                if (underline && right > left) {
                    ReaderUnderline u;
                    u.left = left;
                    u.right = right;
                    u.baseline = lines[size_t(lineIndex)].baseline;
                    u.fontSize = effective.effectiveFontSize() * textScaleFactor();
                    u.color = effective.effectiveDecorationColor();
                    u.style = effective.decorationStyle.value_or(TextDecorationStyle::solid);
                    u.thickness = effective.decorationThickness.value_or(1);
                    line.segments.push_back(u);
                }
            }
        }
        counter += length;
    });

    for (LineUnderlines& line : perLine) {
        if (line.segments.empty()) {
            continue;
        }
        // The largest underlined size sets distance and thickness for the whole line: segments of
        // 16 and 24 both use 24 and so lie at one height.
        double fontSize = 0;
        for (const ReaderUnderline& u : line.segments) {
            fontSize = std::max(fontSize, u.fontSize);
        }
        // Boxes arrive in text order, which mixed directions can make differ from left to right.
        // Joining looks at the previous segment only, so neighbours must be adjacent first.
        std::stable_sort(line.segments.begin(), line.segments.end(),
                         [](const ReaderUnderline& a, const ReaderUnderline& b) { return a.left < b.left; });
        const size_t first = underlines_.size();
        for (ReaderUnderline& u : line.segments) {
            u.fontSize = fontSize;
            u.glyphTop = line.glyphTop;
            u.glyphBottom = line.glyphBottom;
            // `first` marks where this line's segments begin and keeps a line from joining the one
            // before it. Segments 0 to 30 and 30.005 to 50 with equal colour, style and thickness
            // become one from 0 to 50.
            if (underlines_.size() > first) {
                ReaderUnderline& previous = underlines_.back();
                if (std::abs(u.left - previous.right) < joinTolerance && u.color == previous.color
                    && u.style == previous.style && u.thickness == previous.thickness) {
                    previous.right = u.right;
                    continue;
                }
            }
            underlines_.push_back(u);
        }
    }
}

void ReaderTextPainter::paint(QPainter& canvas, QPointF offset, bool paintUnderline, bool shiftUnderline) const
{
    paintLayers(canvas, offset, 0, std::numeric_limits<int>::max(), paintUnderline, shiftUnderline);
}

void ReaderTextPainter::paintLine(QPainter& canvas, QPointF offset, int line) const
{
    paintLayers(canvas, offset, line, line + 1, true, true);
}

void ReaderTextPainter::paintLayers(QPainter& canvas, QPointF offset, int first, int last, bool paintUnderline,
                                    bool shiftUnderline) const
{
    ensureLayers();
    // Paint order is stacking order: shadows, text, outlines, and underlines on top. Each shadow
    // layer is the same layout moved by its offset.
    for (const auto& [shadowOffset, painter] : shadowLayers_) {
        painter->paintLines(canvas, offset + shadowOffset, first, last);
    }
    if (baseLayer_) {
        baseLayer_->paintLines(canvas, offset, first, last);
    } else {
        TextPainter::paintLines(canvas, offset, first, last);
    }
    if (outlineLayer_) {
        outlineLayer_->paintLines(canvas, offset, first, last);
    }
    if (verticalUnderline_ || !paintUnderline || underlines_.empty()) {
        return;
    }
    // Every segment of a line stands on the line's baseline.
    std::vector<double> baselines;
    // False when the whole paragraph is painted, which spares computing the line metrics.
    const bool some = first > 0 || last < std::numeric_limits<int>::max();
    if (some) {
        const std::vector<LineMetrics> lines = computeLineMetrics();
        for (int i = std::max(first, 0); i < std::min(last, int(lines.size())); ++i) {
            baselines.push_back(lines[size_t(i)].baseline);
        }
    }
    canvas.save();
    canvas.translate(offset);
    const double shift = shiftUnderline ? underlineOffset_ : 0;
    for (const ReaderUnderline& u : underlines_) {
        // Exact comparison of doubles works because both values come from `computeLineMetrics` of
        // the same layout.
        if (!some || std::find(baselines.begin(), baselines.end(), u.baseline) != baselines.end()) {
            // A baseline at 20 with font size 16 puts the top at 20 + 0.96, plus the shift, before
            // snapping.
            paintSegment(canvas, u, u.left, u.right, u.baseline + underlineDistance * u.fontSize + shift);
        }
    }
    canvas.restore();
}

void ReaderTextPainter::paintColumnUnderline(QPainter& canvas, QPointF offset, bool mirrored, double centreY) const
{
    ensureLayers();
    for (const ReaderUnderline& u : underlines_) {
        double edge = mirrored ? u.glyphTop : u.glyphBottom;
        if (!std::isfinite(edge)) {
            // No upright glyphs on this line, so half the font size either side of the column's
            // centre stands in. `offset.y()` is taken off because the translation below adds it
            // again: centre 100, offset 80 and size 16 give edge 28, drawn from 108.
            edge = centreY - offset.y() + (mirrored ? -u.fontSize / 2 : u.fontSize / 2);
        }
        canvas.save();
        canvas.translate(offset.x(), edge + offset.y());
        if (mirrored) {
            // Flips y around the edge, so that the same positive distance leads upwards and
            // thickness grows away from the glyphs.
            canvas.scale(1, -1);
        }
        paintSegment(canvas, u, u.left, u.right, underlineDistance * u.fontSize + underlineOffset_);
        canvas.restore();
    }
}

void ReaderTextPainter::paintVerticalUnderline(QPainter& canvas, QSizeF size) const
{
    ensureLayers();
    const double w = width();
    // The zero check also protects the division below.
    if (underlines_.empty() || w == 0) {
        return;
    }
    canvas.save();
    // After the turn x runs down the frame and positive y points to its left, so the underline
    // lies just outside the edge at x = 0.
    canvas.rotate(90);
    // Scales segments from the laid-out width to the box: width 16 and height 20 stretch 0 to 16
    // into 0 to 20.
    const double stretch = size.height() / w;
    for (const ReaderUnderline& u : underlines_) {
        paintSegment(canvas, u, u.left * stretch, u.right * stretch, underlineDistance * u.fontSize + underlineOffset_);
    }
    canvas.restore();
}

void ReaderTextPainter::paintSegment(QPainter& canvas, const ReaderUnderline& u, double x0, double x1, double y)
{
    // Written negated so that NaN is refused too.
    if (!(u.thickness > 0) || !(x1 > x0)) {
        return;
    }
    // The device transform includes the device pixel ratio, so snapping lands on pixels.
    const QTransform m = canvas.deviceTransform();
    // The device length of one logical unit along y, which holds under rotation and mirroring as
    // well.
    const double sy = std::hypot(m.m21(), m.m22());
    if (sy == 0 || !std::isfinite(sy)) {
        return;
    }
    // Thickness is a whole number of device pixels, at least one. Font size 16, thickness 1 and
    // scale 2 give 1.6, rounded to 2, so `t` is 1 logical unit.
    const double device = std::max(1.0, std::round(u.fontSize / 20 * u.thickness * sy));
    const double t = device / sy;
    // Snapping applies only while y runs along a device axis. `ty` is the translation along that
    // axis: with scale 2, `ty` 0.5 and y 10.3, position 21.1 rounds to 21 and y becomes 10.25.
    if (std::abs(m.m21()) < 0.00001 || std::abs(m.m22()) < 0.00001) {
        const double ty = (m.dx() * m.m21() + m.dy() * m.m22()) / sy;
        y = (std::round(y * sy + ty) - ty) / sy;
    }

    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(u.color);
    switch (u.style) {
    case TextDecorationStyle::solid:
        canvas.fillRect(QRectF(QPointF(x0, y), QPointF(x1, y + t)), u.color);
        break;
    case TextDecorationStyle::double_:
        canvas.fillRect(QRectF(QPointF(x0, y), QPointF(x1, y + t)), u.color);
        // The second line starts 3 * t below the first, leaving a gap of two thicknesses.
        canvas.fillRect(QRectF(QPointF(x0, y + 3 * t), QPointF(x1, y + 4 * t)), u.color);
        break;
    case TextDecorationStyle::dotted:
    case TextDecorationStyle::dashed:
    case TextDecorationStyle::wavy: {
        const double sx = std::hypot(m.m11(), m.m12());
        if (sx == 0 || !std::isfinite(sx)) {
            // Leaves the switch instead of returning, so that the `restore` at the end still
            // matches the `save`.
            break;
        }
        // Patterns are aligned to the canvas origin, so that segments painted at different
        // offsets continue one pattern.
        const double phase = (m.dx() * m.m11() + m.dy() * m.m12()) / (sx * sx);
        if (u.style == TextDecorationStyle::wavy) {
            const double wavelength = std::max(u.fontSize / 4, 4.0);
            const double amplitude = std::max(t / 2, u.fontSize / 32);
            // Lowers the wave by its amplitude and half its stroke, so that its crests touch `y`,
            // where a solid line would have its top.
            const double centre = y + t / 2 + amplitude;
            auto at = [&](double x) {
                return QPointF(x, centre + amplitude * std::sin(2 * std::numbers::pi * (x + phase) / wavelength));
            };
            QPainterPath path(at(x0));
            const double step = wavelength / 16;
            for (double x = x0 + step; x < x1; x += step) {
                path.lineTo(at(x));
            }
            // The loop stops short of `x1`; this point ends the wave exactly there, and in a
            // segment shorter than one step it is the only one drawn to.
            path.lineTo(at(x1));
            canvas.strokePath(path, QPen(u.color, t, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
            break;
        }
        const bool dots = u.style == TextDecorationStyle::dotted;
        // A dot of one thickness or a dash of three, each followed by a gap of two.
        const double period = dots ? 3 * t : 5 * t;
        canvas.setClipRect(QRectF(QPointF(x0, y - t), QPointF(x1, y + 2 * t)), Qt::IntersectClip);
        // A guard against an absurd ratio of length to thickness.
        const double count = (x1 - x0) / period;
        // Nothing is drawn for such a segment.
        if (count > 1e6) {
            break;
        }
        // Starts at the last pattern boundary at or before `x0`, and the clip cuts off what sticks
        // out. With phase 2, period 5 and `x0` 10 the first dash starts at 2 * 5 - 2 = 8 and shows
        // from 10.
        for (double v = std::floor((x0 + phase) / period) * period - phase; v < x1; v += period) {
            if (dots) {
                canvas.drawEllipse(QPointF(v + t / 2, y + t / 2), t / 2, t / 2);
            } else {
                canvas.drawRect(QRectF(v, y, 3 * t, t));
            }
        }
        break;
    }
    }
    canvas.restore();
}
