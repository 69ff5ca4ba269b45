// Painting of a laid-out text: backgrounds, shadows, glyphs, then decorations, each a
// pass over the whole text so that a shadow never covers the glyphs of another run.
#include "reader_core/src/layout/paragraph/text_painter.h"

#include "reader_core/src/layout/paragraph/shadow_blur.h"
#include "reader_core/src/layout/paragraph/text_painter_state.h"

#include <QGlyphRun>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

using detail::LinePiece;
using detail::PaintLine;
using detail::ShapedRun;

namespace {

constexpr double syntheticSlant = 0.2;

bool skipsGlyphs(char16_t unit)
{
    return unit < 0x20 || unit == 0x2028 || unit == 0x2029 || unit == 0x85 || unit == placeholderCodeUnit;
}

struct PaintContext {
    const detail::TextPainterState& state;
    QPointF origin;
};

// Glyph indexes and positions of a piece, in the painter's space.
void collectGlyphs(const PaintContext& c, const PaintLine& line, const LinePiece& piece, QList<quint32>& glyphs,
                   QList<QPointF>& positions)
{
    const auto& s = c.state;
    const ShapedRun& run = s.shaped->runs[size_t(piece.run)];
    const QString& text = s.content.text;
    const double baseline = c.origin.y() + line.metrics.baseline;
    size_t g = 0;
    while (g < run.glyphs.size()) {
        const int cluster = run.clusters[g];
        size_t h = g;
        while (h < run.glyphs.size() && run.clusters[h] == cluster) {
            ++h;
        }
        if (cluster >= piece.start && cluster < piece.end && !skipsGlyphs(text.at(cluster).unicode())) {
            int clusterEnd = cluster + 1;
            while (clusterEnd < piece.end && !s.shaped->glyphClusterStart[size_t(clusterEnd)]) {
                ++clusterEnd;
            }
            double pen = c.origin.x() + s.extent(piece, cluster, clusterEnd).first;
            for (size_t k = g; k < h; ++k) {
                glyphs.push_back(run.glyphs[k]);
                positions.push_back(QPointF(pen, baseline) + run.offsets[k]);
                pen += run.advances[k];
            }
        }
        g = h;
    }
}

QRectF pieceBounds(const PaintContext& c, const PaintLine& line, const LinePiece& piece)
{
    const ShapedRun& run = c.state.shaped->runs[size_t(piece.run)];
    // Ink may reach past the advance and the font's ascent; a generous box keeps it.
    const double margin = run.fontSize * 0.5;
    return QRectF(c.origin.x() + piece.x - margin, c.origin.y() + line.metrics.baseline - run.ascent - margin,
                  piece.width + 2 * margin, run.ascent + run.descent + 2 * margin);
}

void drawGlyphs(QPainter& painter, const PaintContext& c, const PaintLine& line, const LinePiece& piece,
                const TextStyle& style, const TextPaint& paint, QPointF shift)
{
    const ShapedRun& run = c.state.shaped->runs[size_t(piece.run)];
    if (!run.face || run.placeholder >= 0) {
        return;
    }
    QList<quint32> glyphs;
    QList<QPointF> positions;
    collectGlyphs(c, line, piece, glyphs, positions);
    if (glyphs.isEmpty()) {
        return;
    }
    const QRawFont& font = run.face->rawFont(run.fontSize);
    const bool slant = style.effectiveItalic() && !run.face->italic();
    const bool embolden = style.effectiveWeight() >= 600 && run.face->weight() < 600;
    auto draw = [&](QPainter& p) {
        p.save();
        p.translate(shift);
        if (slant) {
            const double baseline = c.origin.y() + line.metrics.baseline;
            p.setTransform(QTransform(1, 0, -syntheticSlant, 1, syntheticSlant * baseline, 0), true);
        }
        if (paint.style == TextPaint::Style::stroke) {
            QPainterPath path;
            for (qsizetype i = 0; i < glyphs.size(); ++i) {
                path.addPath(font.pathForGlyph(glyphs[i]).translated(positions[i]));
            }
            p.strokePath(path, QPen(paint.color, std::max(0.0, paint.strokeWidth), Qt::SolidLine, Qt::RoundCap,
                                    Qt::RoundJoin));
        } else {
            QGlyphRun glyphRun;
            glyphRun.setRawFont(font);
            glyphRun.setGlyphIndexes(glyphs);
            glyphRun.setPositions(positions);
            p.setPen(paint.color);
            p.drawGlyphRun(QPointF(0, 0), glyphRun);
            if (embolden) {
                // The face has no bold: a second pass a hair to the right thickens stems.
                p.drawGlyphRun(QPointF(std::max(0.5, run.fontSize / 28), 0), glyphRun);
            }
        }
        p.restore();
    };
    if (paint.blurSigma > 0) {
        ShadowBlur::paintBlurred(painter, pieceBounds(c, line, piece).translated(shift), paint.blurSigma, draw);
    } else {
        draw(painter);
    }
}

void drawDecorationLine(QPainter& painter, double x0, double x1, double y, double t, TextDecorationStyle style,
                        const QColor& color, double fontSize)
{
    if (x1 <= x0 || t <= 0) {
        return;
    }
    switch (style) {
    case TextDecorationStyle::solid:
        painter.fillRect(QRectF(x0, y, x1 - x0, t), color);
        break;
    case TextDecorationStyle::double_:
        painter.fillRect(QRectF(x0, y, x1 - x0, t), color);
        painter.fillRect(QRectF(x0, y + 2 * t, x1 - x0, t), color);
        break;
    case TextDecorationStyle::dashed:
    case TextDecorationStyle::dotted: {
        const bool dots = style == TextDecorationStyle::dotted;
        const double period = dots ? 3 * t : 5 * t;
        painter.save();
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
        const double centre = y + t / 2 + amplitude;
        QPainterPath path(QPointF(x0, centre));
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
    const int from = std::max(piece.start, line.range.start);
    const int to = std::min(piece.end, line.range.contentEnd);
    if (from >= to) {
        return;
    }
    auto [x0, x1] = c.state.extent(piece, from, to);
    x0 += c.origin.x();
    x1 += c.origin.x();
    const FontFace& face = *run.face;
    const double scale = run.fontSize / face.unitsPerEm();
    const double factor = style.decorationThickness.value_or(1);
    const double baseline = c.origin.y() + line.metrics.baseline;
    const QColor color = style.effectiveDecorationColor();
    const TextDecorationStyle kind = style.decorationStyle.value_or(TextDecorationStyle::solid);
    const double t = face.underlineThickness() * scale * factor;
    if (style.decoration->contains(TextDecoration::underline)) {
        drawDecorationLine(painter, x0, x1, baseline + face.underlinePosition() * scale - t / 2, t, kind, color,
                           run.fontSize);
    }
    if (style.decoration->contains(TextDecoration::overline)) {
        drawDecorationLine(painter, x0, x1, baseline - run.ascent, t, kind, color, run.fontSize);
    }
    if (style.decoration->contains(TextDecoration::lineThrough)) {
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
    requireLayout("paint");
    const detail::TextPainterState& s = *state_;
    const PaintContext c{s, offset};
    std::vector<TextStyle> styles;
    styles.reserve(s.content.styleRuns.size());
    for (const auto& run : s.content.styleRuns) {
        styles.push_back(restyle && run.span ? restyle(*run.span, run.style) : run.style);
    }
    auto styleOf = [&](const LinePiece& piece) -> const TextStyle& {
        return styles[size_t(s.shaped->runs[size_t(piece.run)].styleRun)];
    };

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    for (const PaintLine& line : s.lines) {
        for (const LinePiece& piece : line.pieces) {
            const TextStyle& style = styleOf(piece);
            if (style.backgroundColor && style.backgroundColor->alpha() > 0) {
                const ShapedRun& run = s.shaped->runs[size_t(piece.run)];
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
    for (int position = deepest - 1; position >= 0; --position) {
        for (const PaintLine& line : s.lines) {
            for (const LinePiece& piece : line.pieces) {
                const TextStyle& style = styleOf(piece);
                if (!style.shadows || position >= style.shadows->size()) {
                    continue;
                }
                const TextShadow& shadow = style.shadows->at(position);
                TextPaint paint;
                paint.color = shadow.color;
                paint.blurSigma = shadow.blurRadius > 0 ? shadow.blurRadius * 0.57735 + 0.5 : 0;
                drawGlyphs(painter, c, line, piece, style, paint, shadow.offset);
            }
        }
    }

    for (const PaintLine& line : s.lines) {
        for (const LinePiece& piece : line.pieces) {
            const TextStyle& style = styleOf(piece);
            TextPaint paint = style.foreground.value_or(TextPaint{});
            if (!style.foreground) {
                paint.color = style.effectiveColor();
            }
            if (paint.color.alpha() > 0) {
                drawGlyphs(painter, c, line, piece, style, paint, QPointF());
            }
        }
    }

    for (const PaintLine& line : s.lines) {
        for (const LinePiece& piece : line.pieces) {
            drawDecorations(painter, c, line, piece, styleOf(piece));
        }
    }
    painter.restore();
}
