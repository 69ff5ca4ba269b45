/*
 * Maps a StreamBooks row to a StreamBook and back, and derives the values around it: the unique
 * id, the join stamp, the colour and the Book used for display. Reading replaces NULL with the
 * column's marker or default and then repairs an empty name or type from the path. Writing goes
 * through one ordered column list, which turns null strings into empty ones except in the two
 * nullable columns.
 */
#include "app/model/stream_book.h"

#include "app/model/book.h"

#include <QCryptographicHash>
#include <QStringList>

namespace {

// Separates NULL or a missing column (no value) from a stored empty text, which is returned as a
// value.
std::optional<QString> optionalText(const QVariantMap& row, const QString& column)
{
    const QVariant value = row.value(column);
    if (!value.isValid() || value.isNull()) {
        return std::nullopt;
    }
    return value.toString();
}

} // namespace

namespace {

QString textOr(const QVariantMap& row, const QString& column, const QString& fallback)
{
    // The fallback covers NULL and missing columns alone: a stored empty text stays empty and does
    // not become "null" or "novel".
    return optionalText(row, column).value_or(fallback);
}

// NOT NULL text columns must never bind a null string.
QVariant notNull(const QString& text)
{
    // A null QString would be bound as SQL NULL. Such strings are common here, since toString() on
    // a missing column returns one, so they are swapped for an empty, non-null text.
    return text.isNull() ? QVariant(QStringLiteral("")) : QVariant(text);
}

QVariant nullable(const std::optional<QString>& text)
{
    // An unset value becomes SQL NULL, while a value that is set but empty is written as empty
    // text, so the two stay distinct after a reload.
    return text ? notNull(*text) : QVariant();
}

// A row whose name or type was stored empty gets them back from its path, as a scan
// takes them from the file name. Only a book's extension counts: "Vol.1" stays a folder.
void repairStreamBookNameAndType(StreamBook& book)
{
    // Runs on each row read, so complete rows leave at once.
    if (!book.name.isEmpty() && !book.type.isEmpty()) {
        return;
    }
    // For "/manga/Vol 2.CBZ" the last part is "Vol 2.CBZ", the dot is at 5, the type becomes "cbz"
    // and the name "Vol 2". A path ending in a slash gives an empty file name and no repair.
    const QString fileName = book.remotePath.section(QLatin1Char('/'), -1);
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // -1 means no dot; 0 means a name such as ".epub", which would leave an empty book name.
    if (dot <= 0) {
        return;
    }
    const QString extension = fileName.mid(dot + 1).toLower();
    if (!StreamBook::isBookType(extension)) {
        return;
    }
    // The two fields are filled separately, so a stored name survives when just the type is
    // missing, and the reverse.
    if (book.type.isEmpty()) {
        book.type = extension;
    }
    if (book.name.isEmpty()) {
        book.name = fileName.left(dot);
    }
}

} // namespace

bool StreamBook::isBookType(const QString& type)
{
    // The comparison is case-sensitive, so callers lower-case the extension first, as the repair
    // above does; "EPUB" would not be found.
    static const QStringList known{QStringLiteral("epub"), QStringLiteral("mobi"), QStringLiteral("azw"),
                                   QStringLiteral("azw3"), QStringLiteral("azw4"), QStringLiteral("txt"),
                                   QStringLiteral("md"),   QStringLiteral("markdown"), QStringLiteral("pdf"),
                                   QStringLiteral("cbz"),  QStringLiteral("zip"),  QStringLiteral("cbr"),
                                   QStringLiteral("rar"),  QStringLiteral("7z"),   QStringLiteral("cb7")};
    return known.contains(type);
}

StreamBook StreamBook::fromMap(const QVariantMap& row)
{
    StreamBook book;
    const QVariant id = row.value(QStringLiteral("stream_book_id"));
    // Left unset rather than 0 when the row has no id, so a book without a row can still be told
    // apart.
    if (id.isValid() && !id.isNull()) {
        book.streamBookId = id.toLongLong();
    }
    // Columns read with a plain toString() or toLongLong() turn NULL into empty text or 0; those
    // read with textOr have a marker or default to fall back on.
    book.uniqueId = row.value(QStringLiteral("unique_id")).toString();
    book.mountId = row.value(QStringLiteral("mount_id")).toLongLong();
    book.name = row.value(QStringLiteral("name")).toString();
    book.author = row.value(QStringLiteral("author")).toString();
    book.describe = textOr(row, QStringLiteral("describe"), QString());
    book.remotePath = row.value(QStringLiteral("remote_path")).toString();
    book.type = row.value(QStringLiteral("type")).toString();
    book.openMode = textOr(row, QStringLiteral("open_mode"), QStringLiteral("novel"));
    book.readPercent = row.value(QStringLiteral("readPercent")).toLongLong();
    book.lastRead = textOr(row, QStringLiteral("lastRead"), QStringLiteral("null"));
    book.lastTime = textOr(row, QStringLiteral("lastTime"), QStringLiteral("000000"));
    book.readTime = row.value(QStringLiteral("readTime")).toLongLong();
    book.readStatus = textOr(row, QStringLiteral("readStatus"), QStringLiteral("unread"));
    book.finishedDate = textOr(row, QStringLiteral("finishedDate"), QString());
    book.themeColor = textOr(row, QStringLiteral("themeColor"), QStringLiteral("null"));
    book.fileSize = row.value(QStringLiteral("fileSize")).toLongLong();
    book.joinTime = row.value(QStringLiteral("joinTime")).toString();
    // After loading, md5 holds a value even for NULL: the text "null". Test for that text, not
    // just for an unset optional.
    book.md5 = textOr(row, QStringLiteral("md5"), QStringLiteral("null"));
    book.bookStyle = optionalText(row, QStringLiteral("bookStyle"));
    book.bookTextRules = optionalText(row, QStringLiteral("bookTextRules"));
    book.filePassword = textOr(row, QStringLiteral("filePassword"), QString());
    book.metadataStatus = textOr(row, QStringLiteral("metadata_status"), QStringLiteral("ready"));
    const QVariant locked = row.value(QStringLiteral("metadata_locked"));
    book.metadataLocked = locked.isValid() && !locked.isNull() && locked.toLongLong() == 1;
    book.customCoverHash = textOr(row, QStringLiteral("custom_cover_hash"), QString());
    book.lastSeenAt = textOr(row, QStringLiteral("last_seen_at"), QString());
    book.modifiedAt = row.value(QStringLiteral("modified_at")).toLongLong();
    book.rating = row.value(QStringLiteral("rating")).toDouble();
    book.review = textOr(row, QStringLiteral("review"), QString());
    // Must come last, as it needs name, type and remotePath already filled.
    repairStreamBookNameAndType(book);
    return book;
}

QList<std::pair<QString, QVariant>> StreamBook::toValues() const
{
    // Column names and order are one contract with the table. A new column has to be added here
    // and in fromMap, or its value is lost on a save and reload.
    return {
        {QStringLiteral("unique_id"), notNull(uniqueId)},
        {QStringLiteral("mount_id"), mountId},
        {QStringLiteral("name"), notNull(name)},
        {QStringLiteral("author"), notNull(author)},
        {QStringLiteral("describe"), notNull(describe)},
        {QStringLiteral("remote_path"), notNull(remotePath)},
        {QStringLiteral("type"), notNull(type)},
        {QStringLiteral("open_mode"), notNull(openMode)},
        {QStringLiteral("readPercent"), readPercent},
        {QStringLiteral("lastRead"), notNull(lastRead)},
        {QStringLiteral("lastTime"), notNull(lastTime)},
        {QStringLiteral("readTime"), readTime},
        {QStringLiteral("readStatus"), notNull(readStatus)},
        {QStringLiteral("finishedDate"), notNull(finishedDate)},
        {QStringLiteral("themeColor"), notNull(themeColor)},
        {QStringLiteral("fileSize"), fileSize},
        {QStringLiteral("joinTime"), notNull(joinTime)},
        {QStringLiteral("md5"), notNull(md5.value_or(QStringLiteral("null")))},
        {QStringLiteral("bookStyle"), nullable(bookStyle)},
        {QStringLiteral("bookTextRules"), nullable(bookTextRules)},
        {QStringLiteral("filePassword"), notNull(filePassword.value_or(QString()))},
        {QStringLiteral("metadata_status"), notNull(metadataStatus)},
        {QStringLiteral("metadata_locked"), metadataLocked ? 1 : 0},
        {QStringLiteral("custom_cover_hash"), notNull(customCoverHash)},
        {QStringLiteral("last_seen_at"), notNull(lastSeenAt)},
        {QStringLiteral("modified_at"), modifiedAt},
        {QStringLiteral("rating"), double(rating)},
        {QStringLiteral("review"), notNull(review)},
    };
}

QVariantMap StreamBook::toMap() const
{
    QVariantMap map;
    // Built from toValues so that both forms share the same null handling.
    for (const auto& [column, value] : toValues()) {
        map.insert(column, value);
    }
    return map;
}

QString StreamBook::generateUniqueId(const QString& identityUrl, const QString& remotePath,
                                     const QString& identityAccount)
{
    // Order and separators are part of the stored key. Changing either gives the same book another
    // unique id, and rows saved under the earlier one no longer match.
    return md5Hash(identityUrl + QLatin1Char('|') + remotePath + QLatin1Char('|') + identityAccount);
}

QString StreamBook::md5Hash(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

QString StreamBook::joinStamp(const QDateTime& time)
{
    // The time is used as passed, with no zone conversion, so the caller must supply local time.
    // Without leading zeros these texts don't sort by date: "2026-10-1" comes before "2026-9-1".
    const QDate d = time.date();
    const QTime t = time.time();
    return QStringLiteral("%1-%2-%3-%4:%5:%6")
        .arg(d.year())
        .arg(d.month())
        .arg(d.day())
        .arg(t.hour())
        .arg(t.minute())
        .arg(t.second());
}

quint32 StreamBook::themeColorValue() const
{
    bool ok = false;
    // Base 0 follows the prefix: "0xFF336699" is read as hex, "4281558681" as the same colour in
    // decimal, and a leading 0 as octal. 64 bits are needed because opaque colours exceed a signed
    // 32-bit integer.
    const qint64 value = themeColor.toLongLong(&ok, 0);
    // "null", and anything that is no colour, is the grey of a book without one.
    return themeColor == QLatin1String("null") || !ok || value < 0 || value > 0xFFFFFFFFLL ? 0xFF888888u
                                                                                           : quint32(value);
}

Book detailsBookOf(const StreamBook& book)
{
    Book out;
    // This is a stream_book_id, so it must not be used to look up a row of the local Books table.
    out.bookId = book.streamBookId.value_or(0);
    out.name = book.name;
    out.author = book.author;
    out.describe = book.describe;
    out.readPercent = book.readPercent;
    out.lastRead = book.lastRead;
    out.type = book.type;
    out.lastTime = book.lastTime;
    // An unset md5 becomes empty, whereas the "null" marker of a loaded row passes through as it
    // is.
    out.md5 = book.md5.value_or(QString());
    out.readStatus = book.readStatus;
    out.finishedDate = book.finishedDate;
    out.readTime = book.readTime;
    out.themeColor = book.themeColor;
    // The text and its parsed value are set together so that they agree.
    out.themeColorValue = book.themeColorValue();
    out.filePassword = book.filePassword.value_or(QString());
    // Fixed values for what a remote book doesn't have. Several are texts, so "false" and "null"
    // here are strings, not a flag or a null.
    out.seriesLevel = 0;
    out.setCover = QStringLiteral("false");
    out.seriesId = QStringLiteral("null");
    out.syncStatus = QStringLiteral("local");
    out.isPrivate = false;
    return out;
}
