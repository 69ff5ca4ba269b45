#include "app/model/stream_book.h"

namespace {

std::optional<QString> optionalText(const QVariantMap& row, const QString& column)
{
    const QVariant value = row.value(column);
    if (!value.isValid() || value.isNull()) {
        return std::nullopt;
    }
    return value.toString();
}

} // namespace

StreamBook StreamBook::fromMap(const QVariantMap& row)
{
    StreamBook book;
    const QVariant id = row.value(QStringLiteral("stream_book_id"));
    if (id.isValid() && !id.isNull()) {
        book.streamBookId = id.toLongLong();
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
    book.fileSize = row.value(QStringLiteral("fileSize")).toLongLong();
    book.md5 = optionalText(row, QStringLiteral("md5"));
    book.filePassword = optionalText(row, QStringLiteral("filePassword"));
    book.bookStyle = optionalText(row, QStringLiteral("bookStyle"));
    return book;
}
