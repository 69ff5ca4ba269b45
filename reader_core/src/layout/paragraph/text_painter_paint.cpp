// Painting of a laid-out text: backgrounds, shadows, glyphs, then decorations, each a
// pass over the whole text so that a shadow never covers the glyphs of another run.
// Pieces off the device or its clip are skipped; glyph lists, outlines and blurred
// layers are kept until the layout changes.
#include "reader_core/src/layout/paragraph/text_painter.h"

#include "reader_core/src/layout/paragraph/shadow_blur.h"
#include "reader_core/src/layout/paragraph/text_painter_state.h"

#include <QGlyphRun>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

using detail::LinePiece;
using detail::PaintLine;
using detail::ShapedRun;

namespace {

// Horizontal shift per unit of height above the baseline: at 0.2, a point 10 units up moves 2
// units to the right.
constexpr double syntheticSlant = 0.2;

// Asked only about the first code unit of a cluster. Control characters, line and paragraph
// separators and placeholders occupy text positions but must not show a glyph, not even the font's
// missing-glyph box.
bool skipsGlyphs(char16_t unit)
{
    return unit < 0x20 || unit == 0x2028 || unit == 0x2029 || unit == 0x85 || unit == placeholderCodeUnit;
}

// Lives for one `paintLines` call. The origin is kept apart from the state because cached glyph
// positions do not include it, so the same positions serve a paint at any offset.
struct PaintContext {
    const detail::TextPainterState& state;
    QPointF origin;
};

// Device pixels of blurred layers one painter keeps for painting again.
constexpr qint64 maxCachedBlurPixels = qint64(4) * 1024 * 1024;

// Where a piece's ink may reach past its advance and the font's ascent and descent.
double inkMargin(const ShapedRun& run)
{
    // Half the font size on each side. The margin feeds both the visibility test and the area of a
    // blurred layer, so a smaller value could drop or cut glyphs that overhang their advance.
    return run.fontSize * 0.5;
}

// Glyph indexes and positions of a piece, from the painter's origin, collected once per
// layout for every layer that paints them.
const detail::PieceGlyphs& pieceGlyphs(const PaintContext& c, int lineIndex, int pieceIndex)
{
    const auto& s = c.state;
    auto found = s.pieceGlyphs.find({lineIndex, pieceIndex});
    if (found != s.pieceGlyphs.end()) {
        return found->second;
    }
    // The entry is made before the glyphs are collected, so a piece with nothing to draw leaves an
    // empty one and is not walked again.
    detail::PieceGlyphs& out = s.pieceGlyphs[{lineIndex, pieceIndex}];
    const PaintLine& line = s.lines[size_t(lineIndex)];
    const LinePiece& piece = line.pieces[size_t(pieceIndex)];
    const detail::ShapedParagraph& shaped = *s.shaped;
    const ShapedRun& run = shaped.runs[size_t(piece.run)];
    const QString& text = s.content.text;
    const double baseline = line.metrics.baseline;
    const size_t last = size_t(run.glyphEnd);
    size_t g = size_t(run.glyphStart);
    // Takes one cluster at a time: neighbouring glyphs with the same cluster value form a group,
    // so clusters 4, 4, 5 give groups of two and one. Only equality is compared, so values may
    // rise or fall along the run.
    while (g < last) {
        const int cluster = shaped.clusters[g];
        size_t h = g;
        while (h < last && shaped.clusters[h] == cluster) {
            ++h;
        }
        // The walk covers the whole run, while the piece may hold just part of it. Clusters
        // outside the piece's text range are left out here.
        if (cluster >= piece.start && cluster < piece.end && !skipsGlyphs(text.at(cluster).unicode())) {
            // Finds where the cluster's text ends: the next code unit that starts a cluster, or
            // the piece's end. If a cluster starts at 4 and the next one at 7, units 4 to 6 belong
            // together and the extent is asked for 4 to 7.
            int clusterEnd = cluster + 1;
            while (clusterEnd < piece.end && !shaped.glyphClusterStart[size_t(clusterEnd)]) {
                ++clusterEnd;
            }
            // The pen starts afresh from the piece's extent at each cluster instead of adding up
            // earlier advances. Decorations take their ends from the same `extent`, which keeps
            // both aligned.
            double pen = s.extent(piece, cluster, clusterEnd).first;
            for (size_t k = g; k < h; ++k) {
                out.glyphs.push_back(shaped.glyphs[k]);
                // The glyph offset moves just this glyph; the pen goes on by the advance alone.
                out.positions.push_back(QPointF(pen, baseline) + shaped.glyphOffset(k));
                pen += shaped.glyphAdvances[k];
            }
        }
        g = h;
    }
    return out;
}

QRectF pieceBounds(const PaintContext& c, const PaintLine& line, const LinePiece& piece)
{
    const ShapedRun& run = c.state.shaped->runs[size_t(piece.run)];
    // Ink may reach past the advance and the font's ascent; a generous box keeps it.
    const double margin = inkMargin(run);
    // With font size 16 the margin is 8, so a piece 40 wide with ascent 12 and descent 4 gets a
    // box of 56 by 32.
    return QRectF(c.origin.x() + piece.x - margin, c.origin.y() + line.metrics.baseline - run.ascent - margin,
                  piece.width + 2 * margin, run.ascent + run.descent + 2 * margin);
}

// Paints a piece's glyphs in one paint; `layer` is the shadow it paints for, -1 for the
// text itself.
void drawGlyphs(QPainter& painter, const PaintContext& c, int lineIndex, int pieceIndex, const TextStyle& style,
                const TextPaint& paint, QPointF shift, int layer)
{
    const PaintLine& line = c.state.lines[size_t(lineIndex)];
    const LinePiece& piece = line.pieces[size_t(pieceIndex)];
    const ShapedRun& run = c.state.shaped->runs[size_t(piece.run)];
    if (!run.face || run.placeholder >= 0) {
        return;
    }
    const detail::PieceGlyphs& placed = pieceGlyphs(c, lineIndex, pieceIndex);
    if (placed.glyphs.isEmpty()) {
        return;
    }
    const QRawFont& font = run.face->rawFont(run.fontSize);
    // Slant and bold are imitated only where the style asks for them and the face lacks them. A
    // weight of 700 on a 400 face is thickened; a weight of 500 is not.
    const bool slant = style.effectiveItalic() && !run.face->italic();
    const bool embolden = style.effectiveWeight() >= 600 && run.face->weight() < 600;
    const bool stroke = paint.style == TextPaint::Style::stroke;
    // Takes the painter as a parameter so that the same drawing can go straight to the target or
    // into a layer made by `renderLayer`.
    auto draw = [&](QPainter& p) {
        p.save();
        p.translate(c.origin + shift);
        if (slant) {
            const double baseline = line.metrics.baseline;
            // Combined with the translation already set, so the shear works in the text's own
            // coordinates. The last term cancels it at the baseline, which stays in place while
            // the parts above lean right and those below lean left.
            p.setTransform(QTransform(1, 0, -syntheticSlant, 1, syntheticSlant * baseline, 0), true);
        }
        if (stroke) {
            QPainterPath outline;
            for (qsizetype i = 0; i < placed.glyphs.size(); ++i) {
                outline.addPath(font.pathForGlyph(placed.glyphs[i]).translated(placed.positions[i]));
            }
            p.strokePath(outline, QPen(paint.color, std::max(0.0, paint.strokeWidth), Qt::SolidLine, Qt::RoundCap,
                                       Qt::RoundJoin));
        } else {
            QGlyphRun glyphRun;
            glyphRun.setRawFont(font);
            glyphRun.setGlyphIndexes(placed.glyphs);
            glyphRun.setPositions(placed.positions);
            p.setPen(paint.color);
            p.drawGlyphRun(QPointF(0, 0), glyphRun);
            // The shift is 1 at font size 28 and stays at 0.5 from size 14 downwards. Stroked text
            // does not get this second pass.
            if (embolden) {
                // The face has no bold: a second pass a hair to the right thickens stems.
                p.drawGlyphRun(QPointF(std::max(0.5, run.fontSize / 28), 0), glyphRun);
            }
        }
        p.restore();
    };
    // Plain filled glyphs need no layer and never enter the cache.
    if (paint.blurSigma <= 0 && !stroke) {
        draw(painter);
        return;
    }
    // Stroking outlines and blurring cost far more than drawing an image: the layer is
    // kept while the same layout paints again at the same place.
    const auto key = std::make_tuple(lineIndex, pieceIndex, layer);
    auto& cache = c.state.blurred;
    auto found = cache.find(key);
    // The key names just the place in the layout, while a restyle or a new transform can change
    // the look without a new layout. A kept layer is therefore used again only if the device
    // transform, origin and these paint values all match.
    const bool same = found != cache.end() && found->second.layer.device == painter.deviceTransform()
        && found->second.origin == c.origin && found->second.color == paint.color.rgba()
        && found->second.sigma == paint.blurSigma && found->second.stroke == stroke
        && found->second.strokeWidth == paint.strokeWidth && found->second.slant == slant
        && found->second.embolden == embolden;
    if (same) {
        ShadowBlur::composite(painter, found->second.layer);
        return;
    }
    // A stale layer leaves the pixel count before it is erased, or the budget would shrink with
    // every change. It also has to go because `emplace` does not replace an existing key.
    if (found != cache.end()) {
        c.state.blurredPixels -= qint64(found->second.layer.image.width()) * found->second.layer.image.height();
        cache.erase(found);
    }
    // A stroke is centred on the outline and reaches out by half its width; the full width leaves
    // room to spare.
    const double reach = stroke ? std::max(0.0, paint.strokeWidth) : 0;
    ShadowBlur::Layer rendered = ShadowBlur::renderLayer(
        painter, pieceBounds(c, line, piece).translated(shift).adjusted(-reach, -reach, reach, reach), paint.blurSigma,
        draw);
    ShadowBlur::composite(painter, rendered);
    const qint64 pixels = qint64(rendered.image.width()) * rendered.image.height();
    // A layer that would exceed the budget has been painted already and is just not kept; layers
    // stored earlier stay. Four layers of 1024 by 1024 fill the budget exactly. The image is moved
    // away here, so its size is read before.
    if (pixels > 0 && c.state.blurredPixels + pixels <= maxCachedBlurPixels) {
        c.state.blurredPixels += pixels;
        cache.emplace(key, detail::BlurredPiece{std::move(rendered), c.origin, paint.color.rgba(), paint.blurSigma,
                                                stroke, paint.strokeWidth, slant, embolden});
    }
}

void drawDecorationLine(QPainter& painter, double x0, double x1, double y, double t, TextDecorationStyle style,
                        const QColor& color, double fontSize)
{
    // The thickness check also guards the loop for dashes and dots, whose step would be zero and
    // never reach `x1`.
    if (x1 <= x0 || t <= 0) {
        return;
    }
    switch (style) {
    case TextDecorationStyle::solid:
        painter.fillRect(QRectF(x0, y, x1 - x0, t), color);
        break;
    case TextDecorationStyle::double_:
        painter.fillRect(QRectF(x0, y, x1 - x0, t), color);
        // The gap is as thick as each bar: with y = 10 and t = 2 the bars cover 10 to 12 and 14 to
        // 16.
        painter.fillRect(QRectF(x0, y + 2 * t, x1 - x0, t), color);
        break;
    case TextDecorationStyle::dashed:
    case TextDecorationStyle::dotted: {
        const bool dots = style == TextDecorationStyle::dotted;
        // A dot is one thickness wide and a dash three, each followed by a gap of two.
        const double period = dots ? 3 * t : 5 * t;
        painter.save();
        // Cuts the last mark at `x1`: from 0 to 12 with t = 1, dashes start at 0, 5 and 10, and
        // the third ends at 12 instead of 13. Intersecting keeps the caller's clip in force.
        painter.setClipRect(QRectF(x0, y - t, x1 - x0, 3 * t), Qt::IntersectClip);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        for (double v = x0; v < x1; v += period) {
            if (dots) {
                painter.drawEllipse(QPointF(v + t / 2, y + t / 2), t / 2, t / 2);
            } else {
                painter.drawRect(QRectF(v, y, 3 * t, t));
            }
        }
        painter.restore();
        break;
    }
    case TextDecorationStyle::wavy: {
        const double wavelength = std::max(fontSize / 4, 4.0);
        const double amplitude = std::max(t / 2, fontSize / 32);
        // Lowered by the amplitude so that the stroke's upper edge at a crest touches `y`, where a
        // solid line would begin.
        const double centre = y + t / 2 + amplitude;
        QPainterPath path(QPointF(x0, centre));
        // Sixteen straight segments make up one wave. The loop stops short of `x1`, and a last
        // point is added there so the line ends exactly with the text.
        for (double x = x0 + wavelength / 16; x < x1; x += wavelength / 16) {
            path.lineTo(x, centre + amplitude * std::sin(2 * M_PI * (x - x0) / wavelength));
        }
        path.lineTo(x1, centre + amplitude * std::sin(2 * M_PI * (x1 - x0) / wavelength));
        painter.strokePath(path, QPen(color, t));
        break;
    }
    }
}

void drawDecorations(QPainter& painter, const PaintContext& c, const PaintLine& line, const LinePiece& piece,
                     const TextStyle& style)
{
    const ShapedRun& run = c.state.shaped->runs[size_t(piece.run)];
    if (!style.decoration || style.decoration->lines == TextDecoration::none || !run.face || run.placeholder >= 0) {
        return;
    }
    // The decoration ends at the line's `contentEnd` even if the piece goes further: a piece from
    // 10 to 20 with content ending at 18 is decorated from 10 to 18.
    const int from = std::max(piece.start, line.range.start);
    const int to = std::min(piece.end, line.range.contentEnd);
    if (from >= to) {
        return;
    }
    auto [x0, x1] = c.state.extent(piece, from, to);
    x0 += c.origin.x();
    x1 += c.origin.x();
    const FontFace& face = *run.face;
    // Turns the face's font units into text units: at size 16 with 1000 units per em, a thickness
    // of 50 becomes 0.8.
    const double scale = run.fontSize / face.unitsPerEm();
    const double factor = style.decorationThickness.value_or(1);
    const double baseline = c.origin.y() + line.metrics.baseline;
    const QColor color = style.effectiveDecorationColor();
    const TextDecorationStyle kind = style.decorationStyle.value_or(TextDecorationStyle::solid);
    const double t = face.underlineThickness() * scale * factor;
    if (style.decoration->contains(TextDecoration::underline)) {
        // The underline position counts downwards from the baseline and marks the middle of the
        // line, so half the thickness is taken off to get the top edge.
        drawDecorationLine(painter, x0, x1, baseline + face.underlinePosition() * scale - t / 2, t, kind, color,
                           run.fontSize);
    }
    if (style.decoration->contains(TextDecoration::overline)) {
        drawDecorationLine(painter, x0, x1, baseline - run.ascent, t, kind, color, run.fontSize);
    }
    if (style.decoration->contains(TextDecoration::lineThrough)) {
        // The strikeout has a thickness of its own, and its position counts upwards from the
        // baseline to the line's top edge.
        const double st = face.strikeoutThickness() * scale * factor;
        drawDecorationLine(painter, x0, x1, baseline - face.strikeoutPosition() * scale, st, kind, color,
                           run.fontSize);
    }
}

}  // namespace

void TextPainter::paint(QPainter& painter, QPointF offset) const
{
    paint(painter, offset, nullptr);
}

void TextPainter::paint(QPainter& painter, QPointF offset, const StyleOverride& restyle) const
{
    // Must come before `state_` is read, since a resting painter may have no state until this
    // brings the layout back.
    requireLayout("paint");
    paintLines(painter, offset, 0, int(state_->lines.size()), restyle);
}

std::optional<TextRange> TextPainter::lineRange(int line) const
{
    requireLayout("lineRange");
    // The negative test comes first because the cast would turn a negative index into a huge one.
    if (line < 0 || size_t(line) >= state_->lines.size()) {
        return std::nullopt;
    }
    const detail::LineRange& range = state_->lines[size_t(line)].range;
    return TextRange{range.start, range.end};
}

void TextPainter::paintLines(QPainter& painter, QPointF offset, int first, int last, const StyleOverride& restyle) const
{
    requireLayout("paint");
    const detail::TextPainterState& s = *state_;
    first = std::clamp(first, 0, int(s.lines.size()));
    last = std::clamp(last, first, int(s.lines.size()));
    const PaintContext c{s, offset};
    // Styles are settled once per style run, before any pass, so `restyle` is called once for each
    // run that has a span and all passes agree. The list must stay parallel to `styleRuns`, as
    // pieces find their style by that index.
    std::vector<TextStyle> styles;
    styles.reserve(s.content.styleRuns.size());
    for (const auto& run : s.content.styleRuns) {
        styles.push_back(restyle && run.span ? restyle(*run.span, run.style) : run.style);
    }
    auto styleOf = [&](const LinePiece& piece) -> const TextStyle& {
        return styles[size_t(s.shaped->runs[size_t(piece.run)].styleRun)];
    };

    // Only what the device and its clip show is painted: a page shows a few lines of a
    // long paragraph.
    const QRectF visible = painter.deviceTransform().inverted().mapRect(QRectF(ShadowBlur::visibleArea(painter)));
    auto shows = [&](const PaintLine& line, const LinePiece& piece, QPointF shift, double reach) {
        return pieceBounds(c, line, piece)
            .translated(shift)
            .adjusted(-reach, -reach, reach, reach)
            .intersects(visible);
    };

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    for (int l = first; l < last; ++l) {
        const PaintLine& line = s.lines[size_t(l)];
        for (const LinePiece& piece : line.pieces) {
            const TextStyle& style = styleOf(piece);
            if (style.backgroundColor && style.backgroundColor->alpha() > 0) {
                const ShapedRun& run = s.shaped->runs[size_t(piece.run)];
                // Uses the run's own ascent and descent, not the line's, so extra line height
                // stays uncoloured.
                painter.fillRect(QRectF(offset.x() + piece.x, offset.y() + line.metrics.baseline - run.ascent,
                                        piece.width, run.ascent + run.descent),
                                 *style.backgroundColor);
            }
        }
    }

    // Shadows, deepest (last in each list) first as CSS paints them.
    int deepest = 0;
    for (const TextStyle& style : styles) {
        deepest = std::max(deepest, style.shadows ? int(style.shadows->size()) : 0);
    }
    // Depth is the outer loop, so one depth is finished across all the lines before the next
    // begins. With lists of one and three shadows the positions run 2, 1, 0, and the shorter list
    // joins in at 0.
    for (int position = deepest - 1; position >= 0; --position) {
        for (int l = first; l < last; ++l) {
            const PaintLine& line = s.lines[size_t(l)];
            for (int k = 0; k < int(line.pieces.size()); ++k) {
                const LinePiece& piece = line.pieces[size_t(k)];
                const TextStyle& style = styleOf(piece);
                if (!style.shadows || position >= style.shadows->size()) {
                    continue;
                }
                const TextShadow& shadow = style.shadows->at(position);
                // A radius of 10 widens the visibility test by 21, on top of the ink margin, so a
                // piece just outside the view still casts its shadow into it.
                const double reach = std::max(0.0, shadow.blurRadius) * 2 + 1;
                if (!shows(line, piece, shadow.offset, reach)) {
                    continue;
                }
                TextPaint paint;
                paint.color = shadow.color;
                // A radius of zero gives a sigma of zero, which lets `drawGlyphs` paint the shadow
                // directly without a layer. A radius of 10 gives about 6.27.
                paint.blurSigma = shadow.blurRadius > 0 ? shadow.blurRadius * 0.57735 + 0.5 : 0;
                drawGlyphs(painter, c, l, k, style, paint, shadow.offset, position);
            }
        }
    }

    for (int l = first; l < last; ++l) {
        const PaintLine& line = s.lines[size_t(l)];
        for (int k = 0; k < int(line.pieces.size()); ++k) {
            const LinePiece& piece = line.pieces[size_t(k)];
            const TextStyle& style = styleOf(piece);
            // A foreground paint replaces the style's colour entirely and may bring its own stroke
            // and blur.
            TextPaint paint = style.foreground.value_or(TextPaint{});
            if (!style.foreground) {
                paint.color = style.effectiveColor();
            }
            const double reach = paint.style == TextPaint::Style::stroke ? paint.strokeWidth : 0;
            // Fully transparent text is skipped here, yet its shadows and decorations are still
            // painted by their own passes. The blur is allowed three sigmas of reach.
            if (paint.color.alpha() > 0 && shows(line, piece, QPointF(), reach + paint.blurSigma * 3)) {
                drawGlyphs(painter, c, l, k, style, paint, QPointF(), -1);
            }
        }
    }

    // Comes after all the glyphs so that a line through the text lies on top of them.
    for (int l = first; l < last; ++l) {
        const PaintLine& line = s.lines[size_t(l)];
        for (const LinePiece& piece : line.pieces) {
            drawDecorations(painter, c, line, piece, styleOf(piece));
        }
    }
    painter.restore();
}
