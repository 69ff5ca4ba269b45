#pragma once

#include "app/model/book.h"
#include "app/model/stream_book.h"

#include <QByteArray>

#include <qcoro/qcorotask.h>

#include <optional>

// A page a reader shows, made the book's cover. A local book's cover is stored by the
// library as any picked cover image is, so the library shows it at once; a remote book's
// (given its stream row) is kept by the stream library as its custom cover.
class ReaderBookCoverService {
public:
    // Fails by throwing: no library open, bytes that are no image.
    static QCoro::Task<> setCover(Book book, QByteArray bytes, std::optional<StreamBook> streamBook = std::nullopt);
};
