/*
 * Builds the two kinds of neighbour item, each factory filling just the fields its kind uses and
 * leaving the others at their defaults, so an empty `remotePath` marks a local item.
 */
#include "app/model/continuous_reading_item.h"

ContinuousReadingItem ContinuousReadingItem::local(Book book)
{
    ContinuousReadingItem item;
    // The name is read before the next line moves `book` away.
    item.title = book.name;
    item.book = std::move(book);
    return item;
}

ContinuousReadingItem ContinuousReadingItem::stream(QString remotePath, CloudMount mount, std::optional<StreamBook> streamBook,
                                                    QString title, std::optional<QString> coverPath)
{
    ContinuousReadingItem item;
    item.remotePath = std::move(remotePath);
    item.mount = std::move(mount);
    item.streamBook = std::move(streamBook);
    item.title = std::move(title);
    item.coverPath = std::move(coverPath);
    return item;
}

ContinuousReadingItem ContinuousReadingItem::copyWith(std::optional<StreamBook> newStreamBook) const
{
    ContinuousReadingItem copy = *this;
    if (newStreamBook) {
        copy.streamBook = std::move(newStreamBook);
    }
    return copy;
}
