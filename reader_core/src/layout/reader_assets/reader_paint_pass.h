#pragma once

#include <QtGlobal>

// The number of the paint pass in progress. The toolkit stamps no frames, so the page view
// starts a new pass before it paints; the deferred inline images use it to tell which of
// them are on screen now. UI thread only.
class ReaderPaintPass {
public:
    static quint64 current();
    // Starts the next pass; returns its number.
    static quint64 begin();
};
