#pragma once

#include "app/model/comic_book.h"
#include "app/service/comic_conversion_files.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// Turns a PDF into a comic folder by taking out the images it embeds (pages are not
// rendered). The extraction and the file writes run on a worker thread of their own with a
// copy of the file. The working folder has a fixed name, so one conversion runs at a time.
class PdfToComicConverter {
public:
    using Progress = ComicConversionFiles::Progress;

    // Fails with "PDF contains no extractable images", the worker's error text, or the
    // file system's error; a password that does not open the file (or a security handler
    // the reader lacks) fails as a refused password, and no page is written.
    QCoro::Task<> convert(QString pdfPath, Progress onProgress = {}, QString password = {});
    // StateError before convert.
    const ComicBook& comicBook() const;
    const QString& extractDir() const { return extractDir_; }
    QCoro::Task<> cleanUp();

private:
    std::optional<ComicBook> comicBook_;
    QString extractDir_;
};
