#pragma once

#include "app/model/book.h"
#include "app/model/cloud_mount.h"
#include "app/model/stream_book.h"

#include <QString>

#include <optional>

// One neighbour book of a continuous-reading list: a local book, or a remote file of a
// mount with its stream row when one exists. Immutable.
struct ContinuousReadingItem {
    std::optional<Book> book;             // none for a remote item
    QString remotePath;                   // empty for a local item
    std::optional<CloudMount> mount;      // a remote item's mount
    std::optional<StreamBook> streamBook; // none while the remote file has no row
    QString title;
    std::optional<QString> coverPath;

    static ContinuousReadingItem local(Book book);
    static ContinuousReadingItem stream(QString remotePath, CloudMount mount, std::optional<StreamBook> streamBook,
                                        QString title, std::optional<QString> coverPath);

    bool isRemote() const { return !remotePath.isEmpty(); }
    // Keeps the old row when given none.
    ContinuousReadingItem copyWith(std::optional<StreamBook> newStreamBook) const;
};
