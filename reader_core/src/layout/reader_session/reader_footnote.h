#pragma once

#include "reader_core/src/document/reader_document.h"

// A note found behind a tapped link: `root`'s content is the note. `document` keeps the
// node alive (a one-paragraph document of its own for an inline note).
struct ReaderFootnote {
    const ReaderNode* root = nullptr;
    ReaderDocumentPtr document;
};
