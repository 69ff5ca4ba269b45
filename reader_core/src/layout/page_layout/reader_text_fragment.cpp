/*
 * Paints one line of an inline text and maps between points on it and positions in the source.
 * Painting and hit testing go through `painting()`, which picks either the painter shared by the
 * whole text or one made for this line; the latter counts from the line's start, so
 * `painterStart()` converts between its positions and text indexes. Selection rectangles and caret
 * edges use the shared painter instead, with text indexes as they are.
 */
#include "reader_core/src/layout/page_layout/reader_text_fragment.h"

#include "reader_core/src/document/reader_document.h"
#include "reader_core/src/layout/page_layout/inline_paint_content.h"
#include "reader_core/src/layout/reader_text_painter/reader_text_painter.h"

#include <QPainter>
#include <QTextBoundaryFinder>

#include <algorithm>

ReaderTextFragment::Painting ReaderTextFragment::painting() const
{
    if (line_.linePainters) {
        // The line's own painter has another origin than the shared one, and `delta` corrects the
        // offset for that.
        auto [painter, delta] = line_.linePainters->painter(*line_.text, line_.start, line_.ownLine);
        return {std::move(painter), line_.offset + delta};
    }
    return {line_.painter, line_.offset};
}

void ReaderTextFragment::paint(QPainter& canvas) const
{
    const detail::InlineText& text = *line_.text;
    std::optional<detail::InlinePaintContent> content;
    // Plain text, with neither boxes nor objects on the line, skips building the content.
    if (!text.boxes().empty() || text.hasObjectsIn(line_.start, line_.end)) {
        content = detail::InlinePaintContent::of(text, line_.start, line_.end);
    }
    // This local holds a share in the painter, so the reference below stays valid until painting
    // ends.
    const Painting painting = this->painting();
    const ReaderTextPainter& painter = *painting.painter;
    const QPointF offset = painting.offset;
    canvas.save();
    // Boxes go first, to lie under the text, and before the clip is set, so `clipToBounds` does
    // not cut them.
    if (content) {
        content->paintBoxes(canvas, painter, offset, line_.start, line_.end, painterStart());
    }
    if (line_.clipToBounds) {
        canvas.setClipRect(clipRect(), Qt::IntersectClip);
    }
    // Flips the line about its own horizontal middle: y becomes top + bottom - y, so with top 10
    // and bottom 30, y = 12 lands on 28. The inner save lets the flip end before the objects are
    // painted, while the clip stays.
    if (line_.mirrored) {
        canvas.save();
        canvas.translate(0, line_.bounds.top() + line_.bounds.bottom());
        canvas.scale(1, -1);
    }
    // `passLine` numbers a line of the shared painter, so it does not apply when the line has its
    // own.
    if (line_.passLine >= 0 && !line_.linePainters) {
        line_.painter->paintLine(canvas, line_.offset, line_.passLine);
    } else {
        painter.paint(canvas, offset, !line_.vertical, true);
    }
    if (line_.mirrored) {
        canvas.restore();
    }
    if (content) {
        paintObjects(canvas, *content, painting);
    }
    // Painted after the flip is undone, so the mirrored state is passed along explicitly.
    if (line_.vertical) {
        painter.paintColumnUnderline(canvas, offset, line_.mirrored, line_.bounds.center().y());
    }
    canvas.restore();
}

void ReaderTextFragment::paintObjects(QPainter& canvas, const detail::InlinePaintContent& content,
                                      const Painting& painting) const
{
    const ReaderTextPainter& painter = *painting.painter;
    const auto& all = line_.text->objects();
    // The shared painter holds a placeholder for every object of the text, a line's own
    // painter only for those of the line.
    const int skipped = line_.linePainters
        ? 0
        : int(std::lower_bound(all.begin(), all.end(), line_.start,
                               [](const detail::InlineObject& object, int index) { return object.index < index; })
              - all.begin());
    std::optional<std::vector<TextBox>> placeholders;
    for (size_t k = 0; k < content.objects.size(); ++k) {
        const detail::InlinePaintObject& object = content.objects[k];
        // Edge boxes are not painted here but still count in `k`, which must stay in step with the
        // placeholders.
        if (object.edgeBox) {
            continue;
        }
        // In an own painter of a line starting at 8, the object at text index 10 is at position 2.
        const int p = object.index - painterStart();
        std::vector<TextBox> boxes = painter.getBoxesForSelection({p, p + 1});
        QRectF rect;
        if (!boxes.empty()) {
            rect = boxes.front().rect;
        } else {
            // A zero-width placeholder has no selection box but still a place on its line.
            if (!placeholders) {
                placeholders = painter.inlinePlaceholderBoxes();
            }
            const size_t i = size_t(skipped) + k;
            if (i >= placeholders->size()) {
                continue;
            }
            rect = (*placeholders)[i].rect;
        }
        object.paint(canvas, rect.translated(painting.offset), !line_.vertical);
    }
}

std::optional<ReaderHit> ReaderTextFragment::hit(QPointF point) const
{
    const detail::InlineText& text = *line_.text;
    // Ruling out empty text here also keeps `text.length() - 1` below from going negative.
    if (!fragmentContains(line_.bounds, point) || text.length() == 0) {
        return std::nullopt;
    }
    const Painting painting = this->painting();
    const QPointF local = point - painting.offset;
    // An own painter's position 3 on a line starting at 40 is text index 43. The clamp keeps a
    // position that the shared painter finds on another line within this one.
    const int p = std::clamp(painterStart() + painting.painter->getPositionForOffset(local).offset, line_.start, line_.end);
    // No character starts at the very end of the text, so the end of the last one stands in.
    const SourcePoint fallback = p == text.length() ? text.ends(text.length() - 1) : text.starts(p);
    // A link at the point wins over the plain source position.
    if (auto link = text.linkAt(*painting.painter, local, p, line_.start, line_.end, painterStart())) {
        return link;
    }
    return ReaderHit(fallback);
}

QList<QRectF> ReaderTextFragment::selection(const SourceRange& range) const
{
    const detail::InlineText& text = *line_.text;
    QList<QRectF> out;
    if (text.length() == 0 || ReaderDocument::ownerOf(range.start().node()) != text.document()) {
        return out;
    }
    std::vector<std::pair<int, int>> runs;
    std::optional<std::pair<int, int>> open;
    for (int i = line_.start; i < line_.end; ++i) {
        // Both comparisons are strict, so a character that merely touches an end of the range is
        // not selected.
        if (text.ends(i).compareTo(range.start()) > 0 && text.starts(i).compareTo(range.end()) < 0) {
            if (!open) {
                open = std::make_pair(i, i + 1);
            }
            open->second = i + 1;
        }
    }
    if (open) {
        runs.push_back(*open);
    }
    for (const auto& [a, b] : runs) {
        for (const TextBox& box : line_.painter->getBoxesForSelection({a, b})) {
            // Boxes come from the layout of the whole text, so each is cut to this line, and what
            // is left empty is dropped.
            const QRectF rect = box.rect.translated(line_.offset).intersected(line_.bounds);
            if (!fragmentRectEmpty(rect)) {
                out.append(rect);
            }
        }
    }
    return out;
}

std::optional<std::pair<QPointF, QPointF>> ReaderTextFragment::selectionEdge(const SourcePoint& point, bool isEnd) const
{
    const detail::InlineText& text = *line_.text;
    if (text.length() == 0 || ReaderDocument::ownerOf(point.node()) != text.document()) {
        return std::nullopt;
    }
    for (int c = line_.start; c < line_.end; ++c) {
        if ((isEnd ? text.ends(c) : text.starts(c)).compareTo(point) != 0) {
            continue;
        }
        // Widens the character to its whole grapheme cluster, so the caret does not land inside
        // one. For a cluster covering indexes 4 to 6, both c = 4 and c = 5 give d = 4 and e = 6.
        QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text.text());
        clusters.setPosition(c + 1);
        const int e = clusters.isAtBoundary() ? c + 1 : int(clusters.toNextBoundary());
        clusters.setPosition(c);
        const int d = clusters.isAtBoundary() ? c : int(clusters.toPreviousBoundary());
        const auto boxes = line_.painter->getBoxesForSelection({d, e});
        // No box for this cluster: a later character may still match the same point.
        if (boxes.empty()) {
            continue;
        }
        const TextBox& box = isEnd ? boxes.back() : boxes.front();
        const bool ltr = box.direction == TextDirection::ltr;
        // A selection's end is on the right in left-to-right text and on the left in right-to-left
        // text; its start is the reverse.
        const double x = (isEnd == ltr) ? box.rect.right() : box.rect.left();
        return std::make_pair(QPointF(x, box.rect.top()) + line_.offset, QPointF(x, box.rect.bottom()) + line_.offset);
    }
    return std::nullopt;
}
