#pragma once

#include "reader_core/src/document/reader_node.h"

#include <QHashFunctions>

// A position in a document tree: between code units of a text node, or between the
// children of an element (offset k lies before child k). Valid while its tree lives.
class SourcePoint {
public:
    // Throws RangeError naming "offset" when the offset lies outside the node.
    explicit SourcePoint(const ReaderNode* node, int offset = 0);

    const ReaderNode* node() const { return node_; }
    int offset() const { return offset_; }

    // Document order: negative, 0 or positive. An element point never equals a point
    // inside one of its children. ArgumentError for points of two different trees.
    int compareTo(const SourcePoint& other) const;

    bool operator==(const SourcePoint& other) const { return node_ == other.node_ && offset_ == other.offset_; }
    bool operator!=(const SourcePoint& other) const { return !(*this == other); }

private:
    const ReaderNode* node_;
    int offset_;
};

inline size_t qHash(const SourcePoint& point, size_t seed = 0)
{
    return qHashMulti(seed, point.node(), point.offset());
}
