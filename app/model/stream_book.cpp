#include "app/model/stream_book.h"

#include "platform/tarvo_error.h"

StreamBook StreamBook::fromMap(const QVariantMap& row)
{
    bool ok = false;
    StreamBook book;
    book.streamBookId = row.value(QStringLiteral("stream_book_id")).toLongLong(&ok);
    if (!ok) {
        throw FormatError(QStringLiteral("Stream book row has no stream_book_id"));
    }
    book.uniqueId = row.value(QStringLiteral("unique_id")).toString();
    book.mountId = row.value(QStringLiteral("mount_id")).toLongLong();
    book.name = row.value(QStringLiteral("name")).toString();
    book.remotePath = row.value(QStringLiteral("remote_path")).toString();
    book.type = row.value(QStringLiteral("type")).toString();
    book.readPercent = row.value(QStringLiteral("readPercent")).toLongLong();
    book.lastRead = row.value(QStringLiteral("lastRead")).toString();
    book.readStatus = row.value(QStringLiteral("readStatus")).toString();
    book.finishedDate = row.value(QStringLiteral("finishedDate")).toString();
    book.md5 = row.value(QStringLiteral("md5")).toString();
    const QVariant style = row.value(QStringLiteral("bookStyle"));
    if (style.isValid() && !style.isNull()) {
        book.bookStyle = style.toString();
    }
    return book;
}
