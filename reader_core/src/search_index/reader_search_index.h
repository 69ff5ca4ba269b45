#pragma once

#include "reader_core/src/document/reader_document.h"
#include "reader_core/src/search_index/reader_search_segment.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <vector>

// Turns a section document into plain-text segments, one per block, for in-book search.
// Works on the tree, not on laid-out pages: hidden content is decided by the hidden test.
class ReaderSearchIndex {
public:
    // Returns false to abandon the build.
    using Checkpoint = std::function<QCoro::Task<bool>()>;
    // True when an element is hidden by its computed style.
    using HiddenTest = std::function<bool(const ReaderNode&)>;

    // Walks with an explicit stack and awaits the checkpoint every 128 nodes; an abandoned
    // build gives an empty list.
    static QCoro::Task<std::vector<ReaderSearchSegment>> build(ReaderDocumentPtr document, Checkpoint checkpoint,
                                                               HiddenTest hidden);
};
