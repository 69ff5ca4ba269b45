#include "app/model/book.h"

#include "app/database_controller/sql_executor.h"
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

enum class Kind { integer, number, text };

bool accepts(const QVariant& value, Kind kind)
{
    switch (kind) {
    case Kind::integer:
        return isInteger(value);
    case Kind::number:
        return isInteger(value) || value.typeId() == QMetaType::Double;
    case Kind::text:
        break;
    }
    return value.typeId() == QMetaType::QString;
}

const char* wanted(Kind kind)
{
    switch (kind) {
    case Kind::integer:
        return "an integer";
    case Kind::number:
        return "a number";
    case Kind::text:
        break;
    }
    return "a text";
}

// One row of a table result, read by column name like a row map.
struct BookTableRow {
    const SqlTable& table;
    qsizetype row;
    QVariant value(const QString& column) const { return table.value(row, column); }
};

// None for a missing or null column; a value of another kind is an error.
template <typename T, typename Row>
std::optional<T> optional(const Row& row, const QString& column, Kind kind)
{
    const QVariant value = row.value(column);
    if (value.isNull()) {
        return std::nullopt;
    }
    if (!accepts(value, kind)) {
        badColumn(column, wanted(kind));
    }
    return value.value<T>();
}

template <typename T, typename Row>
T required(const Row& row, const QString& column, Kind kind)
{
    std::optional<T> value = optional<T>(row, column, kind);
    if (!value) {
        badColumn(column, wanted(kind));
    }
    return *value;
}

template <typename Row>
qint64 requiredInt(const Row& row, const QString& column)
{
    return required<qint64>(row, column, Kind::integer);
}

template <typename Row>
QString requiredText(const Row& row, const QString& column)
{
    return required<QString>(row, column, Kind::text);
}

template <typename Row>
QString textOrEmpty(const Row& row, const QString& column)
{
    return optional<QString>(row, column, Kind::text).value_or(QString());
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
    return fromAnyRow(row);
}

Book Book::fromTableRow(const SqlTable& table, qsizetype row)
{
    return fromAnyRow(BookTableRow{table, row});
}

template <typename Row>
Book Book::fromAnyRow(const Row& row)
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
    book.seriesIndex = optional<double>(row, QStringLiteral("seriesIndex"), Kind::number);
    book.setCover = requiredText(row, QStringLiteral("setCover"));
    book.joinTime = requiredText(row, QStringLiteral("joinTime"));
    book.seriesId = requiredText(row, QStringLiteral("seriesId"));
    book.subSeriesId = optional<qint64>(row, QStringLiteral("sub_series_id"), Kind::integer);
    book.syncStatus = requiredText(row, QStringLiteral("syncStatus"));
    const QVariant isPrivate = row.value(QStringLiteral("isPrivate"));
    book.isPrivate = isInteger(isPrivate) && isPrivate.toLongLong() == 1;
    book.bookStyle = optional<QString>(row, QStringLiteral("bookStyle"), Kind::text);
    book.bookTextRules = optional<QString>(row, QStringLiteral("bookTextRules"), Kind::text);
    book.filePassword = textOrEmpty(row, QStringLiteral("filePassword"));
    book.rating = optional<double>(row, QStringLiteral("rating"), Kind::number).value_or(0.0);
    book.review = textOrEmpty(row, QStringLiteral("review"));
    book.wordCount = optional<qint64>(row, QStringLiteral("wordCount"), Kind::integer);
    return book;
}
