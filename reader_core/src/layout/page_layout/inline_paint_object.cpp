/*
 * Paints a single placeholder object of a line into its rectangle, whether glyph, image, script or
 * ruby. A loop with its own stack drives the work: each object is painted alone, and a script
 * hands its inner objects back to be stacked in turn. The canvas state is saved and restored
 * around each transform, so the next object starts in the caller's space.
 */
#include "reader_core/src/layout/page_layout/inline_paint_object.h"

#include "reader_core/src/layout/page_layout/inline_paint_content.h"
#include "reader_core/src/layout/reader_text_painter/reader_text_painter.h"

#include <QPainter>

#include <numbers>

namespace detail {

void InlinePaintObject::paint(QPainter& canvas, const QRectF& rect, bool paintUnderline) const
{
    std::vector<std::pair<const InlinePaintObject*, QRectF>> pending{{this, rect}};
    bool first = true;
    while (!pending.empty()) {
        const auto [object, target] = pending.back();
        pending.pop_back();
        std::vector<std::pair<const InlinePaintObject*, QRectF>> next;
        // Objects inside a script take the default underline.
        object->paintOne(canvas, target, first ? paintUnderline : true, next);
        first = false;
        // Stacked in reverse so that objects come off in text order: A, B, C are pushed as C, B,
        // A. Whatever is nested in A is then painted before B.
        for (auto it = next.rbegin(); it != next.rend(); ++it) {
            pending.push_back(*it);
        }
    }
}

void InlinePaintObject::paintOne(QPainter& canvas, const QRectF& r, bool paintUnderline,
                                 std::vector<std::pair<const InlinePaintObject*, QRectF>>& next) const
{
    const double w = r.width();
    const double h = r.height();
    if (edgeBox) {
        return;  // its padding and border belong to the box's own painting
    }
    if (spaceGlyph) {
        if (painter) {
            painter->paint(canvas, r.topLeft());
        }
        return;
    }
    if (glyphPainter) {
        canvas.save();
        canvas.translate(r.topLeft());
        // Both branches swap the axes, so the glyph is drawn in a space h wide and w high. The
        // matrix maps (x, y) to (y, x); the other branch maps it to (y, h - x).
        if (verticalLr) {
            canvas.setTransform(QTransform(0, 1, 1, 0, 0, 0), true);
        } else {
            canvas.translate(0, h);
            canvas.rotate(-90);
        }
        // This inner state ends before the underline is drawn, which must not follow the centring
        // or the quarter turns.
        canvas.save();
        canvas.translate(h / 2, w / 2);
        if (quarterTurns != 0) {
            canvas.rotate(quarterTurns * 90.0);
        }
        const double pw = glyphPainter->width();
        const double ph = glyphPainter->height();
        QPointF anchor(pw / 2, ph / 2);
        // The ink is centred only along local x; the other axis uses the painter's own size. After
        // an odd turn the glyph's y runs along local x. For a 20 by 24 painter with ink centred at
        // (8, 13), no turn gives (8, 12) and one turn gives (10, 13).
        if (inkBounds) {
            anchor = quarterTurns % 2 != 0 ? QPointF(pw / 2, inkBounds->center().y()) : QPointF(inkBounds->center().x(), ph / 2);
        }
        glyphPainter->paint(canvas, -anchor);
        canvas.restore();
        if (paintUnderline) {
            glyphPainter->paintVerticalUnderline(canvas, QSizeF(h, w));
        }
        canvas.restore();
        return;
    }
    if (graphic) {
        graphic->paint(canvas, r, ReaderGraphicFit::contain, cornerRadius);
        return;
    }
    if (painter && scriptText) {
        // Borders go first, so the script's text lies over them.
        scriptText->paintBoxes(canvas, *painter, r.topLeft());
        painter->paint(canvas, r.topLeft());
        const std::vector<TextBox> placeholders = painter->inlinePlaceholderBoxes();
        for (size_t i = 0; i < scriptText->objects.size() && i < placeholders.size(); ++i) {
            next.emplace_back(&scriptText->objects[i], placeholders[i].rect.translated(r.topLeft()));
        }
        return;
    }
    if (!block && rubyBase && rubyText) {
        // Both texts are centred: in a width of 40, a text 30 wide starts 5 in, and one 50 wide
        // overhangs by 5 on each side.
        rubyText->paint(canvas, QPointF(r.left() + (w - rubyText->width()) / 2, r.top() - 1));
        rubyBase->paint(canvas, QPointF(r.left() + (w - rubyBase->width()) / 2, r.bottom() - rubyBase->height()));
        return;
    }
    if (block) {
        canvas.save();
        canvas.translate(r.topLeft());
        for (const auto& fragment : *block) {
            fragment->paint(canvas);
        }
        canvas.restore();
    }
}

} // namespace detail
