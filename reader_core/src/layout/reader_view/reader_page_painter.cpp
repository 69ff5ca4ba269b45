/*
 * Draws a page and its marks in layers, and decides when that must be done again. Each mark's
 * range is turned into rectangles by walking the page's fragment trees and mapping what the leaves
 * report out to page space. Fills and underlines come first, and note badges follow in a second
 * pass so that no later mark covers them. Repaint checks compare the page, selection and speech
 * range by pointer, but highlights by value.
 */
#include "reader_core/src/layout/reader_view/reader_page_painter.h"

#include "reader_core/src/layout/page_layout/reader_clipped_fragment.h"
#include "reader_core/src/layout/page_layout/reader_group_fragment.h"
#include "reader_core/src/layout/page_layout/reader_transform_fragment.h"
#include "reader_core/src/layout/page_layout/reader_vertical_fragment.h"
#include "reader_core/src/layout/reader_view/reader_selection_edge.h"

#include <QPainter>
#include <QPainterPath>

void ReaderPagePainter::forEachHighlightRect(const ReaderPaintFragmentPtr& fragment, const SourceRange& range,
                                             const std::function<void(const QRectF&, bool)>& sink)
{
    // Vertical fragments stay leaves here, so they report their own selection rectangles and the
    // flag can be read from the leaf's type.
    detail::walkFragments({fragment}, false, [&](const ReaderPaintFragment& leaf, const auto& ancestors) {
        const bool vertical = dynamic_cast<const ReaderVerticalFragment*>(&leaf) != nullptr;
        for (QRectF rect : leaf.selection(range)) {
            bool kept = true;
            // Innermost ancestor first, as each one maps from its child's space to its parent's. A
            // clip must therefore cut at its own place in the chain, before outer groups move or
            // scale the rectangle.
            for (auto it = ancestors.rbegin(); it != ancestors.rend() && kept; ++it) {
                if (const auto* group = dynamic_cast<const ReaderGroupFragment*>(*it)) {
                    rect = group->transform(rect);
                } else if (const auto* clipped = dynamic_cast<const ReaderClippedFragment*>(*it)) {
                    rect = rect.intersected(clipped->clipRect());
                    // A rectangle clipped to nothing is dropped at once, so outer transforms never
                    // see it.
                    kept = rect.left() < rect.right() && rect.top() < rect.bottom();
                } else if (const auto* transformed = dynamic_cast<const ReaderTransformFragment*>(*it)) {
                    rect = transformed->transform(rect);
                }
            }
            if (kept) {
                sink(rect, vertical);
            }
        }
        // Goes on to the next leaf, since a range may span many of them.
        return -1;
    });
}

QColor ReaderPagePainter::badgeColor(const QColor& color)
{
    QColor opaque = color;
    opaque.setAlphaF(1.0f);
    const QColor hsl = opaque.toHsl();
    // Keeps the white lines on the badge readable: pure yellow, at lightness 0.5, comes down to
    // 0.45.
    const float lightness = std::clamp(hsl.lightnessF(), 0.3f, 0.45f);
    // Grey reports no hue (-1); any hue serves at zero saturation.
    return QColor::fromHslF(std::max(hsl.hslHueF(), 0.0f), hsl.hslSaturationF(), lightness, 1.0f).toRgb();
}

void ReaderPagePainter::paint(QPainter& canvas, QSizeF size) const
{
    canvas.fillRect(QRectF(QPointF(0, 0), size), backgroundColor);
    if (!page) {
        return;
    }
    page->paint(canvas);

    // A copy, because the shared list is const and the speech range and selection have to be
    // appended. List order is paint order, so the selection goes last.
    std::vector<ReaderHighlight> marks;
    if (highlights) {
        marks = *highlights;
    }
    if (speechRange) {
        marks.emplace_back(*speechRange, selectionColor);
    }
    if (selection) {
        marks.emplace_back(*selection, selectionColor);
    }
    canvas.save();
    for (const ReaderHighlight& mark : marks) {
        if (mark.color.alpha() == 0) {
            continue;
        }
        canvas.setPen(mark.underline ? QPen(mark.color, 1.5) : QPen(Qt::NoPen));
        for (const auto& fragment : page->fragments) {
            forEachHighlightRect(fragment, mark.range, [&](const QRectF& rect, bool vertical) {
                if (!mark.underline) {
                    canvas.fillRect(rect, mark.color);
                } else if (vertical) {
                    // In vertical text the underline runs down the left side of the column instead
                    // of under it.
                    canvas.drawLine(rect.bottomLeft(), rect.topLeft());
                } else {
                    canvas.drawLine(rect.bottomLeft(), rect.bottomRight());
                }
            });
        }
    }
    canvas.restore();

    if (!highlights) {
        return;
    }
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing, true);
    // Walks the highlights and not the marks, as the speech range and selection never carry a
    // note.
    for (const ReaderHighlight& mark : *highlights) {
        const auto badge = mark.noteBadgeBounds(*page, size);
        if (!badge) {
            continue;
        }
        const double l = badge->left();
        const double t = badge->top();
        const QColor colour = badgeColor(mark.color);
        QPainterPath body;
        body.addRoundedRect(QRectF(l, t, 12, 9), 2, 2);
        canvas.fillPath(body, colour);
        QPainterPath tail;
        // The tail starts at t + 8, one pixel inside the 9 high body, so the two shapes join
        // without a gap; its tip at t + 12 ends the 12 x 12 badge box.
        tail.moveTo(l + 3, t + 8);
        tail.lineTo(l + 3, t + 12);
        tail.lineTo(l + 7, t + 8);
        tail.closeSubpath();
        canvas.fillPath(tail, colour);
        canvas.setPen(QPen(Qt::white, 1));
        canvas.drawLine(QPointF(l + 3, t + 3), QPointF(l + 9, t + 3));
        canvas.drawLine(QPointF(l + 3, t + 6), QPointF(l + 9, t + 6));
    }
    canvas.restore();
}

bool ReaderPagePainter::sameHighlights(const Highlights& a, const Highlights& b)
{
    if (a == b) {
        return true;
    }
    // A null list counts as empty, so going from null to an empty list is no change.
    const size_t countA = a ? a->size() : 0;
    const size_t countB = b ? b->size() : 0;
    if (countA != countB) {
        return false;
    }
    for (size_t i = 0; i < countA; ++i) {
        const ReaderHighlight& x = (*a)[i];
        const ReaderHighlight& y = (*b)[i];
        if (x.range.start() != y.range.start() || x.range.end() != y.range.end() || x.color != y.color
            || x.underline != y.underline || x.hasNote != y.hasNote) {
            return false;
        }
    }
    return true;
}

bool ReaderPagePainter::shouldRepaint(const ReaderPagePainter& old) const
{
    // Pointer comparison: an equal page in a new object still repaints, while a change made inside
    // the same object would go unnoticed.
    if (old.page != page || old.imageRevision != imageRevision) {
        return true;
    }
    if (old.backgroundColor != backgroundColor || old.selection != selection) {
        return true;
    }
    return !(old.selectionColor == selectionColor && sameHighlights(old.highlights, highlights)
             && old.speechRange == speechRange);
}

std::vector<ReaderPagePainter::SemanticsNode> ReaderPagePainter::semantics(QSizeF) const
{
    std::vector<SemanticsNode> nodes;
    if (!page) {
        return nodes;
    }
    for (const auto& fragment : page->fragments) {
        // Groups are not opened here: a top-level fragment without a source is left out together
        // with its children.
        const auto source = fragment->source();
        if (!source) {
            continue;
        }
        QString text = source->text();
        if (!text.isEmpty()) {
            nodes.push_back({fragment->bounds(), std::move(text)});
        }
    }
    return nodes;
}

void detail::ReaderBackgroundPainter::paint(QPainter& canvas, QSizeF size) const
{
    // Draws the page's backgrounds alone, stretched over the given size; without a page the canvas
    // stays untouched.
    if (page) {
        page->paintBackground(canvas, QRectF(QPointF(0, 0), size));
    }
}
