#pragma once

#include "app/model/book.h"
#include "app/service/cloud/cloud_file_info.h"

#include <QList>
#include <QString>

#include <optional>

// The entries a tag's or an author's book pane shows: single books, or the books of one
// series merged into one series entry. Exactly one of the two parts is present.

struct TagSeriesCoverData {
    qint64 seriesId = 0;
    QString seriesName;
    qint64 coverId = 0; // a book id
    QList<Book> books;

    QList<qint64> bookIds() const
    {
        QList<qint64> ids;
        for (const Book& book : books) {
            ids.append(book.bookId);
        }
        return ids;
    }
    qsizetype bookCount() const { return books.size(); }
};

struct TagBookDisplayItem {
    std::optional<Book> book;
    std::optional<TagSeriesCoverData> series;
};

struct StreamTagSeriesCoverData {
    qint64 seriesId = 0;
    QString seriesName;
    qint64 coverId = 0; // a "stream_book_id"
    QList<CloudFileInfo> files;
    QList<qint64> streamBookIds; // of `files`, in the same order

    qsizetype bookCount() const { return files.size(); }
};

struct StreamTagBookDisplayItem {
    std::optional<CloudFileInfo> file;
    std::optional<StreamTagSeriesCoverData> series;

    static StreamTagBookDisplayItem book(CloudFileInfo file) { return {std::move(file), std::nullopt}; }
};
