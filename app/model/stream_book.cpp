#include "app/model/stream_book.h"

#include "app/model/book.h"

#include <QCryptographicHash>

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
    book.author = row.value(QStringLiteral("author")).toString();
    book.describe = row.value(QStringLiteral("describe")).toString();
    book.openMode = row.value(QStringLiteral("open_mode")).toString();
    if (const auto text = optionalText(row, QStringLiteral("lastRead"))) {
        book.lastRead = *text;
    }
    if (const auto text = optionalText(row, QStringLiteral("lastTime"))) {
        book.lastTime = *text;
    }
    if (const auto text = optionalText(row, QStringLiteral("themeColor"))) {
        book.themeColor = *text;
    }
    book.remotePath = row.value(QStringLiteral("remote_path")).toString();
    book.type = row.value(QStringLiteral("type")).toString();
    book.readPercent = row.value(QStringLiteral("readPercent")).toLongLong();
    book.readStatus = row.value(QStringLiteral("readStatus")).toString();
    book.finishedDate = row.value(QStringLiteral("finishedDate")).toString();
    book.fileSize = row.value(QStringLiteral("fileSize")).toLongLong();
    book.md5 = optionalText(row, QStringLiteral("md5"));
    book.filePassword = optionalText(row, QStringLiteral("filePassword"));
    book.bookStyle = optionalText(row, QStringLiteral("bookStyle"));
    book.readTime = row.value(QStringLiteral("readTime")).toLongLong();
    book.rating = row.value(QStringLiteral("rating")).toDouble();
    book.review = row.value(QStringLiteral("review")).toString();
    return book;
}

QString StreamBook::generateUniqueId(const QString& identityUrl, const QString& remotePath,
                                     const QString& identityAccount)
{
    const QString joined = identityUrl + QLatin1Char('|') + remotePath + QLatin1Char('|') + identityAccount;
    return QString::fromLatin1(QCryptographicHash::hash(joined.toUtf8(), QCryptographicHash::Md5).toHex());
}

quint32 StreamBook::themeColorValue() const
{
    bool ok = false;
    const qint64 value = themeColor.toLongLong(&ok, 0);
    // "null", and anything that is no colour, is the grey of a book without one.
    return themeColor == QLatin1String("null") || !ok || value < 0 || value > 0xFFFFFFFFLL ? 0xFF888888u
                                                                                           : quint32(value);
}

Book detailsBookOf(const StreamBook& book)
{
    Book out;
    out.bookId = book.streamBookId.value_or(0);
    out.name = book.name;
    out.author = book.author;
    out.describe = book.describe;
    out.readPercent = book.readPercent;
    out.lastRead = book.lastRead;
    out.type = book.type;
    out.lastTime = book.lastTime;
    out.md5 = book.md5.value_or(QString());
    out.readStatus = book.readStatus;
    out.finishedDate = book.finishedDate;
    out.readTime = book.readTime;
    out.themeColor = book.themeColor;
    out.themeColorValue = book.themeColorValue();
    out.filePassword = book.filePassword.value_or(QString());
    out.seriesLevel = 0;
    out.setCover = QStringLiteral("false");
    out.seriesId = QStringLiteral("null");
    out.syncStatus = QStringLiteral("local");
    out.isPrivate = false;
    return out;
}
