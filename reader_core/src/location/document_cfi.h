#pragma once

#include "reader_core/src/document/reader_document.h"
#include "reader_core/src/document/source_range.h"
#include "reader_core/src/location/epub_cfi.h"

// Converts between CFIs and positions inside one document. Index 0 and 2n + 2 stand for
// the places just before and just after the element reached, in its parent; stored CFIs
// rely on that reading.
class DocumentCfi {
public:
    DocumentCfi() = delete;

    static EpubCfi fromPoint(const ReaderDocument& document, const SourcePoint& point);
    static EpubCfi fromRange(const ReaderDocument& document, const SourceRange& range);
    // Looks up only the steps after the last "!" of each end.
    static SourceRange resolve(const ReaderDocument& document, const EpubCfi& cfi);
};
