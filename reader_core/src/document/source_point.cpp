#include "reader_core/src/document/source_point.h"

#include "platform/tarvo_error.h"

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

} // namespace

int SourcePoint::compareTo(const SourcePoint& other) const
{
    if (node_ == other.node_) {
        return offset_ < other.offset_ ? -1 : (offset_ > other.offset_ ? 1 : 0);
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
    const int a = mine[common]->documentIndex();
    const int b = theirs[common]->documentIndex();
    return a < b ? -1 : (a > b ? 1 : 0);
}
