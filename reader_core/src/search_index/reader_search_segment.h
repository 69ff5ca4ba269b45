#pragma once

#include "reader_core/src/document/reader_document.h"
#include "reader_core/src/document/source_point.h"

#include <QString>

#include <vector>

// One piece of a segment's text that came from one node.
struct ReaderSearchRun {
    int start = 0;
    int end = 0;
    int node = 0;  // index in the document's node list
    int nodeOffset = 0;
    bool atomic = false;  // not from a text node (a line feed for "br")

    // The source point of `offset` in the segment text, which lies within this run.
    SourcePoint point(const ReaderDocument& document, int offset) const;

    bool operator==(const ReaderSearchRun&) const = default;
};

// One block of searchable text: whitespace collapsed, trimmed, its runs covering it in order.
struct ReaderSearchSegment {
    QString text;
    std::vector<ReaderSearchRun> runs;

    // The run holding the code unit at `offset`: the first whose end lies beyond it.
    const ReaderSearchRun& runAt(int offset) const;
};
