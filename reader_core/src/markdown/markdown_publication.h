#pragma once

#include "reader_core/src/epub/epub_publication.h"

#include <qcoro/qcorotask.h>

#include <memory>

// A Markdown file (".md", ".markdown") read as a book: converted in a one-off worker into
// the files of a minimal EPUB held in memory, then opened as an EPUB publication.
class MarkdownPublication {
public:
    MarkdownPublication() = delete;

    // Errors of reading, decoding, converting and opening pass to the caller.
    static QCoro::Task<std::shared_ptr<EpubPublication>> open(QString path);
};
