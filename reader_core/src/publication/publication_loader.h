#pragma once

#include "reader_core/src/publication/reader_book_format.h"
#include "reader_core/src/publication/reader_publication.h"
#include "reader_core/src/txt/txt_recognition_rule.h"

#include <qcoro/qcorotask.h>

#include <memory>

// The one entry point that turns a book file into a publication.
class PublicationLoader {
public:
    PublicationLoader() = delete;

    // Identifies the file and opens the matching format. `countWords` and the chapter
    // recognition rules matter to TXT only.
    static QCoro::Task<std::shared_ptr<ReaderPublication>> open(QString path, bool countWords = false,
                                                                std::vector<TxtRecognitionRule> recognitionRules = {});
    // By the first 80 bytes, then by the name; content wins over the name.
    static QCoro::Task<ReaderBookFormat> identify(QString path);
    // The synchronous core of `identify`, for callers already off the UI thread.
    static ReaderBookFormat identifyFile(const QString& path);
};
