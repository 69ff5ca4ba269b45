#pragma once

#include "reader_core/src/document/source_range.h"
#include "reader_core/src/layout/page_layout/reader_layout_page.h"

#include <memory>

// What the seamless scroll page needs of the reader session.
class ReaderContinuousSource {
public:
    virtual ~ReaderContinuousSource() = default;
    // The session's own scroll offset, used while the view has no position yet.
    virtual double seamlessOffset() const = 0;
    // The page that shows the seamless scroll at an offset.
    virtual std::shared_ptr<const ReaderLayoutPage> scrollPageAt(double offset) const = 0;
    virtual std::shared_ptr<const SourceRange> selectionRange() const = 0;
};
