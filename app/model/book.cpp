/*
 * Builds a Book from a row map or from a row of a table result under one set of rules. Each source
 * is wrapped in a small reader that answers value(column), and fromAnyRow draws every field
 * through the helpers for required and optional values. The first column that breaks a rule raises
 * a FormatError naming it, so no partly filled book is returned. The Column enum ties the names,
 * the places in a table and the reads together.
 */
#include "app/model/book.h"

#include "app/generated/l10n.h"
#include "app/model/sql_table.h"
#include "platform/tarvo_error.h"

#include <array>

namespace {

// Gives messages such as: Book row: "readTime" is not an integer. It does not return, so callers
// may use the value right after their check.
[[noreturn]] void badColumn(const QString& column, const char* wanted)
{
    throw FormatError(QStringLiteral("Book row: \"%1\" is not %2").arg(column, QLatin1String(wanted)));
}

// Goes by the stored type, not by what could be converted: the text "12", the double 1.0 and a
// bool are all refused.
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
        // A whole number such as a rating of 4 may be held as an integer, so both kinds pass.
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

// The readers return references, so a missing column needs a null value that outlives the call; a
// temporary would dangle.
const QVariant& bookNullValue()
{
    static const QVariant none;
    return none;
}

// A row map, read by column name.
struct BookMapRow {
    // A reference only: the map must outlive this reader and the values it returns.
    const QVariantMap& map;
    const QVariant& value(Book::Column column) const
    {
        const auto found = map.constFind(Book::columnName(column));
        return found == map.cend() ? bookNullValue() : *found;
    }
};

// One row of a table result, its columns' places found once for the whole table.
struct BookTableRow {
    const SqlTable& table;
    const Book::TableColumns& columns;
    qsizetype row;
    const QVariant& value(Book::Column column) const
    {
        // A negative place means the result has no such column, which then reads as null.
        const int place = columns.place(column);
        return place < 0 ? bookNullValue() : table.value(row, place);
    }
};

// None for a missing or null column; a value of another kind is an error.
template <typename T, typename Row>
std::optional<T> optional(const Row& row, Book::Column column, Kind kind)
{
    const QVariant& value = row.value(column);
    if (value.isNull()) {
        return std::nullopt;
    }
    if (!accepts(value, kind)) {
        badColumn(Book::columnName(column), wanted(kind));
    }
    // T must suit the kind asked for. After the check above, the conversion only widens an integer
    // or turns it into a double.
    return value.value<T>();
}

// A missing value and one of the wrong type give the same message, so a row without "name" reports
// that it is not a text.
template <typename T, typename Row>
T required(const Row& row, Book::Column column, Kind kind)
{
    std::optional<T> value = optional<T>(row, column, kind);
    if (!value) {
        badColumn(Book::columnName(column), wanted(kind));
    }
    return *std::move(value);
}

template <typename Row>
qint64 requiredInt(const Row& row, Book::Column column)
{
    return required<qint64>(row, column, Kind::integer);
}

template <typename Row>
QString requiredText(const Row& row, Book::Column column)
{
    return required<QString>(row, column, Kind::text);
}

// Only a missing or null column becomes empty; a value of another type still raises the error.
template <typename Row>
QString textOrEmpty(const Row& row, Book::Column column)
{
    return optional<QString>(row, column, Kind::text).value_or(QString());
}

} // namespace

// "0xFF888888" and "4287137928" give the same colour. A sign, a blank or any other character that
// is no digit gives none.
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
    // Also catches what the digit checks let through: an empty text, a bare "0x" and numbers
    // beyond 64 bits.
    if (!ok) {
        return std::nullopt;
    }
    // Keeps the low 32 bits, so "0x1FF888888" reads as 0xFF888888.
    return static_cast<QRgb>(value & 0xFFFFFFFFu);
}

const QString& Book::columnName(Column column)
{
    // In the order of the Column enum, which indexes it. A column added to one must be added at
    // the same place in the other, or the names after it shift and fields read the wrong columns.
    static const std::array<QString, columnCount> names = {
        QStringLiteral("book_id"),    QStringLiteral("name"),          QStringLiteral("author"),
        QStringLiteral("describe"),   QStringLiteral("readPercent"),   QStringLiteral("lastRead"),
        QStringLiteral("type"),       QStringLiteral("lastTime"),      QStringLiteral("themeColor"),
        QStringLiteral("md5"),        QStringLiteral("readStatus"),    QStringLiteral("finishedDate"),
        QStringLiteral("readTime"),   QStringLiteral("seriesLevel"),   QStringLiteral("seriesIndex"),
        QStringLiteral("setCover"),   QStringLiteral("joinTime"),      QStringLiteral("seriesId"),
        QStringLiteral("sub_series_id"), QStringLiteral("syncStatus"), QStringLiteral("isPrivate"),
        QStringLiteral("bookStyle"),  QStringLiteral("bookTextRules"), QStringLiteral("filePassword"),
        QStringLiteral("rating"),     QStringLiteral("review"),        QStringLiteral("wordCount")};
    return names[column];
}

Book::TableColumns::TableColumns(const SqlTable& table)
{
    for (int c = 0; c < columnCount; ++c) {
        places_[c] = table.column(columnName(Column(c)));
    }
}

Book Book::fromMap(const QVariantMap& row)
{
    return fromAnyRow(BookMapRow{row});
}

Book Book::fromTableRow(const SqlTable& table, qsizetype row)
{
    // Looks up all columns again on each call; a loop over many rows should build TableColumns
    // once and use the other overload.
    return fromTableRow(table, row, TableColumns(table));
}

Book Book::fromTableRow(const SqlTable& table, qsizetype row, const TableColumns& columns)
{
    return fromAnyRow(BookTableRow{table, columns, row});
}

template <typename Row>
Book Book::fromAnyRow(const Row& row)
{
    Book book;
    book.bookId = requiredInt(row, bookIdColumn);
    book.name = requiredText(row, nameColumn);
    book.author = requiredText(row, authorColumn);
    book.describe = requiredText(row, describeColumn);
    book.readPercent = requiredInt(row, readPercentColumn);
    book.lastRead = requiredText(row, lastReadColumn);
    book.type = requiredText(row, typeColumn);
    book.lastTime = requiredText(row, lastTimeColumn);
    book.themeColor = requiredText(row, themeColorColumn);
    // Checked while reading, so a book that exists has a usable colour next to the text it came
    // from.
    const std::optional<QRgb> color = parseThemeColor(book.themeColor);
    if (!color) {
        badColumn(columnName(themeColorColumn), "an integer literal");
    }
    book.themeColorValue = *color;
    book.md5 = requiredText(row, md5Column);
    book.readStatus = requiredText(row, readStatusColumn);
    book.finishedDate = textOrEmpty(row, finishedDateColumn);
    book.readTime = requiredInt(row, readTimeColumn);
    book.seriesLevel = requiredInt(row, seriesLevelColumn);
    book.seriesIndex = optional<double>(row, seriesIndexColumn, Kind::number);
    book.setCover = requiredText(row, setCoverColumn);
    book.joinTime = requiredText(row, joinTimeColumn);
    book.seriesId = requiredText(row, seriesIdColumn);
    book.subSeriesId = optional<qint64>(row, subSeriesIdColumn, Kind::integer);
    book.syncStatus = requiredText(row, syncStatusColumn);
    // Read more leniently than the other columns: only the integer 1 means private, while null, a
    // missing column or another type gives false without an error.
    const QVariant& isPrivate = row.value(isPrivateColumn);
    book.isPrivate = isInteger(isPrivate) && isPrivate.toLongLong() == 1;
    book.bookStyle = optional<QString>(row, bookStyleColumn, Kind::text);
    book.bookTextRules = optional<QString>(row, bookTextRulesColumn, Kind::text);
    book.filePassword = textOrEmpty(row, filePasswordColumn);
    // A null rating becomes 0.0 and can't be told from a stored zero, whereas a null wordCount
    // stays absent.
    book.rating = optional<double>(row, ratingColumn, Kind::number).value_or(0.0);
    book.review = textOrEmpty(row, reviewColumn);
    book.wordCount = optional<qint64>(row, wordCountColumn, Kind::integer);
    return book;
}

QString Book::shownAuthor(const QString& author)
{
    // Blanks are trimmed only for the comparison; any other author is returned with its blanks.
    return author.trimmed() == unknownAuthor ? S::texts().unknownAuthor() : author;
}
