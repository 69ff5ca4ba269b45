/*
 * Rejects a reversed pair of points, then turns a valid pair into the raw characters between them.
 * Extraction has two paths: a scan over a slice of the document's node list when both ends have
 * the same owning document, otherwise a walk of the tree with point comparisons. Both pass the
 * text nodes they meet through one helper that trims the first and last.
 */
#include "reader_core/src/document/source_range.h"

#include "platform/tarvo_error.h"
#include "reader_core/src/document/reader_document.h"

SourceRange::SourceRange(SourcePoint start, SourcePoint end) : start_(start), end_(end)
{
    // compareTo throws for points of two trees, so text() can rely on both ends sharing one top
    // node.
    if (start_.compareTo(end_) > 0) {
        throw ArgumentError(QStringLiteral("Reversed source range"));
    }
}

namespace {

// The node-list position where a point begins: text nodes are their own boundary,
// element points the child at their offset, or just past the element's subtree.
int boundaryIndex(const SourcePoint& point)
{
    const ReaderNode* node = point.node();
    if (node->isText()) {
        return node->documentIndex();
    }
    if (point.offset() < node->childCount()) {
        return node->child(point.offset())->documentIndex();
    }
    // With the subtree's last node at 7 this gives 8: a start here skips the subtree, an end here,
    // being exclusive, takes it in.
    return node->lastDescendantOrSelf()->documentIndex() + 1;
}

void appendCut(QString& out, const ReaderNode* text, const SourcePoint& start, const SourcePoint& end)
{
    // Both tests can hold for one node: offsets 1 and 3 in "hello" give "el".
    const qsizetype from = text == start.node() ? start.offset() : 0;
    const qsizetype to = text == end.node() ? end.offset() : text->text().size();
    if (to > from) {
        out += QStringView(text->text()).mid(from, to - from);
    }
}

} // namespace

QString SourceRange::text() const
{
    if (isCollapsed()) {
        return {};
    }
    QString out;
    const ReaderDocument* document = ReaderDocument::ownerOf(start_.node());
    if (document && document == ReaderDocument::ownerOf(end_.node())) {
        const auto& nodes = document->nodes();
        const int from = boundaryIndex(start_);
        int to = boundaryIndex(end_);
        // The bound is exclusive, so an end inside text node 9 needs 10 for its leading characters
        // to be read.
        if (end_.node()->isText()) {
            ++to;
        }
        to = std::min<int>(to, static_cast<int>(nodes.size()));
        for (int i = std::max(from, 0); i < to; ++i) {
            if (nodes[static_cast<size_t>(i)]->isText()) {
                appendCut(out, nodes[static_cast<size_t>(i)], start_, end_);
            }
        }
        return out;
    }
    // A tree without a document: walk it and keep the text nodes the range overlaps.
    const ReaderNode* top = start_.node()->topNode();
    for (const ReaderNode* node : top->descendants()) {
        if (!node->isText()) {
            continue;
        }
        // A text that ends exactly at the start adds nothing.
        if (SourcePoint(node, node->maxOffset()).compareTo(start_) <= 0) {
            continue;
        }
        // The walk runs in document order, so no later text can overlap either.
        if (SourcePoint(node, 0).compareTo(end_) >= 0) {
            break;
        }
        appendCut(out, node, start_, end_);
    }
    return out;
}
