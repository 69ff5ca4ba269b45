#include "reader_core/src/document/source_point.h"

#include "platform/tarvo_error.h"

#include <compare>
#include <vector>

SourcePoint::SourcePoint(const ReaderNode* node, int offset) : node_(node), offset_(offset)
{
    if (!node) {
        throw ArgumentError(QStringLiteral("A source point needs a node"));
    }
    const int limit = node->maxOffset();
    if (offset < 0 || offset > limit) {
        throw RangeError(QStringLiteral("Invalid value (offset): Not in inclusive range 0..%1: %2").arg(limit).arg(offset));
    }
}

namespace {

std::vector<const ReaderNode*> chainFromTop(const ReaderNode* node)
{
    std::vector<const ReaderNode*> chain;
    for (; node; node = node->parent()) {
        chain.push_back(node);
    }
    return {chain.rbegin(), chain.rend()};
}

// A point's place in a numbered tree, compared member by member: the node-list index it
// sits at, then whether it lies before that node, inside that text or past the end of an
// element whose subtree ends there, then the text offset or, for ends, the depth (an
// inner element ends first). Points are compared this way with no allocation: a page
// lookup or a range check compares thousands of them.
struct DocumentOrderKey {
    int index;
    int place;
    int detail;
    auto operator<=>(const DocumentOrderKey&) const = default;
};

DocumentOrderKey documentOrderKey(const ReaderNode* node, int offset, int depth)
{
    if (node->isText()) {
        return {node->documentIndex(), 1, offset};
    }
    if (offset < node->childCount()) {
        return {node->child(offset)->documentIndex(), 0, 0};
    }
    return {node->lastDescendantOrSelf()->documentIndex(), 2, -depth};
}

const ReaderNode* topOf(const ReaderNode* node, int& depth)
{
    depth = 0;
    while (const ReaderNode* up = node->parent()) {
        node = up;
        ++depth;
    }
    return node;
}

} // namespace

int SourcePoint::compareTo(const SourcePoint& other) const
{
    if (node_ == other.node_) {
        return offset_ < other.offset_ ? -1 : (offset_ > other.offset_ ? 1 : 0);
    }
    if (node_->documentIndex() >= 0 && other.node_->documentIndex() >= 0) {
        int depth = 0;
        int otherDepth = 0;
        const ReaderNode* top = topOf(node_, depth);
        if (top == topOf(other.node_, otherDepth) && top->document()) {
            const auto order = documentOrderKey(node_, offset_, depth) <=> documentOrderKey(other.node_, other.offset_, otherDepth);
            return order < 0 ? -1 : (order > 0 ? 1 : 0);
        }
    }
    const auto mine = chainFromTop(node_);
    const auto theirs = chainFromTop(other.node_);
    if (mine.front() != theirs.front()) {
        throw ArgumentError(QStringLiteral("Cannot compare points from different documents"));
    }
    size_t common = 0;
    while (common < mine.size() && common < theirs.size() && mine[common] == theirs[common]) {
        ++common;
    }
    if (common == mine.size()) {
        // This node is an ancestor of the other's: child j leads there.
        const int j = theirs[common]->indexInParent();
        return j < offset_ ? 1 : -1;
    }
    if (common == theirs.size()) {
        const int j = mine[common]->indexInParent();
        return j < other.offset_ ? -1 : 1;
    }
    // Siblings: a tree without a document has no document indexes to tell them apart.
    const int a = mine[common]->indexInParent();
    const int b = theirs[common]->indexInParent();
    return a < b ? -1 : (a > b ? 1 : 0);
}
