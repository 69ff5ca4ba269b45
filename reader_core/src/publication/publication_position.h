#pragma once

#include "reader_core/src/document/reader_document.h"
#include "reader_core/src/document/source_range.h"

// A point in one section. It holds the section's document so its node stays valid.
struct PublicationAnchor {
    int section;
    SourcePoint point;
    ReaderDocumentPtr document;
};

struct PublicationPosition {
    PublicationAnchor start;
    PublicationAnchor end;

    static PublicationPosition inSection(int section, const SourceRange& range, ReaderDocumentPtr document)
    {
        return {{section, range.start(), document}, {section, range.end(), document}};
    }
    SourceRange range() const { return SourceRange(start.point, end.point); }
};
