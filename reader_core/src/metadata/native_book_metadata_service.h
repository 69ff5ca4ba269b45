#pragma once

#include "reader_core/src/metadata/native_book_metadata.h"

#include <qcoro/qcorotask.h>

#include <memory>

class ReaderPublication;

// Reads title, author, description, cover, tags and series of an EPUB, Markdown, MOBI or
// AZW file with the publication readers. Each call opens and closes its own publication.
class NativeBookMetadataService {
public:
    static inline const QString unknownAuthor = QStringLiteral("未知");

    // UnsupportedError "Unsupported novel metadata format: <ext>" for other extensions.
    static QCoro::Task<NativeBookMetadata> parseFile(QString path);
    // The first image of the book in reading order (an inline drawing rendered), or none.
    static QCoro::Task<std::optional<QByteArray>> readFirstImage(std::shared_ptr<ReaderPublication> publication);
};
