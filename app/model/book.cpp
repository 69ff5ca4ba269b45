#include "app/model/book.h"

#include "platform/tarvo_error.h"

namespace {

[[noreturn]] void badColumn(const QString& column, const char* wanted)
{
    throw FormatError(QStringLiteral("Book row: \"%1\" is not %2").arg(column, QLatin1String(wanted)));
}

bool isInteger(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::ULongLong:
    case QMetaType::UInt:
        return true;
    default:
        return false;
    }
}

bool isNumber(const QVariant& value)
{
    return isInteger(value) || value.typeId() == QMetaType::Double;
}

qint64 requiredInt(const QVariantMap& row, const QString& column)
{
    const QVariant value = row.value(column);
    if (!isInteger(value)) {
        badColumn(column, "an integer");
    }
    return value.toLongLong();
}

QString requiredText(const QVariantMap& row, const QString& column)
{
    const QVariant value = row.value(column);
    if (value.typeId() != QMetaType::QString) {
        badColumn(column, "a text");
    }
    return value.toString();
}

QString textOrEmpty(const QVariantMap& row, const QString& column)
{
    const QVariant value = row.value(column);
    if (value.isNull()) {
        return QString();
    }
    if (value.typeId() != QMetaType::QString) {
        badColumn(column, "a text");
    }
    return value.toString();
}

std::optional<QString> optionalText(const QVariantMap& row, const QString& column)
{
    const QVariant value = row.value(column);
    if (value.isNull()) {
        return std::nullopt;
    }
    if (value.typeId() != QMetaType::QString) {
        badColumn(column, "a text");
    }
    return value.toString();
}

std::optional<qint64> optionalInt(const QVariantMap& row, const QString& column)
{
    const QVariant value = row.value(column);
    if (value.isNull()) {
        return std::nullopt;
    }
    if (!isInteger(value)) {
        badColumn(column, "an integer");
    }
    return value.toLongLong();
}

std::optional<double> optionalReal(const QVariantMap& row, const QString& column)
{
    const QVariant value = row.value(column);
    if (value.isNull()) {
        return std::nullopt;
    }
    if (!isNumber(value)) {
        badColumn(column, "a number");
    }
    return value.toDouble();
}

} // namespace

std::optional<QRgb> Book::parseThemeColor(const QString& text)
{
    bool ok = false;
    qulonglong value = 0;
    if (text.startsWith(QLatin1String("0x")) || text.startsWith(QLatin1String("0X"))) {
        const QStringView digits = QStringView(text).mid(2);
        // toULongLong would accept a sign or blanks; a literal has neither.
        for (QChar c : digits) {
            if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
                return std::nullopt;
            }
        }
        value = digits.toULongLong(&ok, 16);
    } else {
        for (QChar c : text) {
            if (c < u'0' || c > u'9') {
                return std::nullopt;
            }
        }
        value = text.toULongLong(&ok, 10);
    }
    if (!ok) {
        return std::nullopt;
    }
    return static_cast<QRgb>(value & 0xFFFFFFFFu);
}

Book Book::fromMap(const QVariantMap& row)
{
    Book book;
    book.bookId = requiredInt(row, QStringLiteral("book_id"));
    book.name = requiredText(row, QStringLiteral("name"));
    book.author = requiredText(row, QStringLiteral("author"));
    book.describe = requiredText(row, QStringLiteral("describe"));
    book.readPercent = requiredInt(row, QStringLiteral("readPercent"));
    book.lastRead = requiredText(row, QStringLiteral("lastRead"));
    book.type = requiredText(row, QStringLiteral("type"));
    book.lastTime = requiredText(row, QStringLiteral("lastTime"));
    book.themeColor = requiredText(row, QStringLiteral("themeColor"));
    const std::optional<QRgb> color = parseThemeColor(book.themeColor);
    if (!color) {
        badColumn(QStringLiteral("themeColor"), "an integer literal");
    }
    book.themeColorValue = *color;
    book.md5 = requiredText(row, QStringLiteral("md5"));
    book.readStatus = requiredText(row, QStringLiteral("readStatus"));
    book.finishedDate = textOrEmpty(row, QStringLiteral("finishedDate"));
    book.readTime = requiredInt(row, QStringLiteral("readTime"));
    book.seriesLevel = requiredInt(row, QStringLiteral("seriesLevel"));
    book.seriesIndex = optionalReal(row, QStringLiteral("seriesIndex"));
    book.setCover = requiredText(row, QStringLiteral("setCover"));
    book.joinTime = requiredText(row, QStringLiteral("joinTime"));
    book.seriesId = requiredText(row, QStringLiteral("seriesId"));
    book.subSeriesId = optionalInt(row, QStringLiteral("sub_series_id"));
    book.syncStatus = requiredText(row, QStringLiteral("syncStatus"));
    const QVariant isPrivate = row.value(QStringLiteral("isPrivate"));
    book.isPrivate = isInteger(isPrivate) && isPrivate.toLongLong() == 1;
    book.bookStyle = optionalText(row, QStringLiteral("bookStyle"));
    book.bookTextRules = optionalText(row, QStringLiteral("bookTextRules"));
    book.filePassword = textOrEmpty(row, QStringLiteral("filePassword"));
    book.rating = optionalReal(row, QStringLiteral("rating")).value_or(0.0);
    book.review = textOrEmpty(row, QStringLiteral("review"));
    book.wordCount = optionalInt(row, QStringLiteral("wordCount"));
    return book;
}
