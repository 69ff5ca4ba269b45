/*
 * Finds where a highlight's note badge goes. The range's end is first pulled back to a visible
 * character, then that point becomes a caret line on the given page, and the badge box is set just
 * past the caret's corner. A failure at any of these steps gives no badge rather than a guessed
 * place.
 */
#include "reader_core/src/layout/reader_view/reader_highlight.h"

#include "reader_core/src/document/reader_document.h"
#include "reader_core/src/layout/reader_view/reader_selection_edge.h"

#include <algorithm>

std::optional<SourcePoint> ReaderHighlight::badgePoint() const
{
    SourcePoint p = range.end();
    if (p.node()->isText()) {
        // Trailing blanks of the range do not carry the badge.
        const QString& text = p.node()->text();
        int offset = p.offset();
        // This can step back past the range's start: in "ab  " a range over 2 to 4 ends up at 2.
        // The caller catches that by comparing the point with the start.
        while (offset > 0 && text.at(offset - 1).isSpace()) {
            --offset;
        }
        p = SourcePoint(p.node(), offset);
    }
    if (p.node()->isText() && p.offset() > 0) {
        return p;
    }
    // The last non-blank character inside the range, searched backwards through the
    // document's text. Nothing after the end node's subtree can lie inside the range and
    // nothing before the range's start either, so the walk covers the range alone.
    const ReaderDocument* document = ReaderDocument::ownerOf(range.end().node());
    if (!document) {
        return std::nullopt;
    }
    const auto& nodes = document->nodes();
    const ReaderNode* last = range.end().node()->lastDescendantOrSelf();
    const int lastIndex = last->documentIndex();
    auto from = nodes.rbegin();
    // The stored index is used only if it really leads back to this node; otherwise the walk
    // starts at the document's end, which is slower but gives the same result, since nodes past
    // the range are skipped below.
    if (lastIndex >= 0 && lastIndex < static_cast<int>(nodes.size()) && nodes[static_cast<size_t>(lastIndex)] == last) {
        from = std::make_reverse_iterator(nodes.begin() + lastIndex + 1);
    }
    for (auto it = from; it != nodes.rend(); ++it) {
        const ReaderNode* node = *it;
        if (!node->isText() || node->text().isEmpty()) {
            continue;
        }
        const QString& text = node->text();
        if (SourcePoint(node, static_cast<int>(text.size())).compareTo(range.start()) <= 0) {
            break;
        }
        if (SourcePoint(node, 0).compareTo(range.end()) >= 0) {
            continue;
        }
        for (int i = static_cast<int>(text.size()) - 1; i >= 0; --i) {
            if (text.at(i).isSpace()) {
                continue;
            }
            const SourcePoint start(node, i);
            const SourcePoint end(node, i + 1);
            // Character i spans i to i + 1 and must overlap the range, because the first and last
            // nodes may lie partly outside it.
            if (start.compareTo(range.end()) < 0 && end.compareTo(range.start()) > 0) {
                return end;
            }
        }
    }
    return std::nullopt;
}

std::optional<QRectF> ReaderHighlight::noteBadgeBounds(const ReaderLayoutPage& page, QSizeF size) const
{
    if (!hasNote || color.alpha() == 0) {
        return std::nullopt;
    }
    const auto p = badgePoint();
    if (!p || p->compareTo(range.start()) <= 0) {
        return std::nullopt;
    }
    const auto edge = detail::ReaderSelectionEdge::find(page.fragments, *p, true);
    if (!edge) {
        return std::nullopt;
    }
    const QPointF center = edge->center();
    if (center.x() < 0 || center.y() < 0 || center.x() > size.width() || center.y() > size.height()) {
        return std::nullopt;
    }
    // In right-to-left vertical text the caret lies flat with its start on the right, so the
    // larger coordinate of both ends is taken.
    const double cornerX = std::max(edge->start.x(), edge->end.x()) + 1;
    const double cornerY = std::max(edge->start.y(), edge->end.y()) + 1;
    // On a page 300 wide a corner at 296 moves back to 288. The inner max keeps the upper bound
    // from falling below 0 on a page narrower than the badge, which std::clamp does not allow.
    const double x = std::clamp(cornerX, 0.0, std::max(0.0, size.width() - badgeExtent));
    const double y = std::clamp(cornerY, 0.0, std::max(0.0, size.height() - badgeExtent));
    return QRectF(x, y, badgeExtent, badgeExtent);
}
