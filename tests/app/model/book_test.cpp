/*
 * Tests how a Book is built from a database row, given either as a map from column to value or as
 * one row of a SqlTable. fullRow() supplies a row that reads without error, and with() swaps a
 * single column in a fresh copy, so a result can be traced to that column. The earlier tests
 * settle what fromMap converts and refuses; the last one uses fromMap as the yardstick for
 * fromTableRow. The two readers therefore have to change together.
 */
#include "app/model/book.h"

#include "app/database_controller/sql_executor.h"

#include "platform/tarvo_error.h"

#include <gtest/gtest.h>

namespace {

// An invalid QVariant() stands for SQL NULL, while u"null" is ordinary text, as in md5 and
// seriesId. Tests that need a column to be absent remove it from their own copy.
QVariantMap fullRow()
{
    return {{u"book_id"_qs, 7LL},          {u"name"_qs, u"Name"_qs},        {u"author"_qs, u""_qs},
            {u"describe"_qs, u""_qs},      {u"readPercent"_qs, 40LL},       {u"lastRead"_qs, u"null"_qs},
            {u"type"_qs, u"epub"_qs},      {u"lastTime"_qs, u"000000"_qs},  {u"themeColor"_qs, u"0xFF888888"_qs},
            {u"md5"_qs, u"null"_qs},       {u"readStatus"_qs, u"unread"_qs}, {u"finishedDate"_qs, QVariant()},
            {u"readTime"_qs, 0LL},         {u"seriesLevel"_qs, 0LL},        {u"seriesIndex"_qs, QVariant()},
            {u"setCover"_qs, u"false"_qs}, {u"joinTime"_qs, u"2024-1-1"_qs}, {u"seriesId"_qs, u"null"_qs},
            {u"sub_series_id"_qs, QVariant()}, {u"syncStatus"_qs, u"local"_qs}, {u"isPrivate"_qs, QVariant()},
            {u"bookStyle"_qs, QVariant()}, {u"bookTextRules"_qs, QVariant()}, {u"filePassword"_qs, QVariant()},
            {u"rating"_qs, QVariant()},    {u"review"_qs, QVariant()},      {u"wordCount"_qs, QVariant()}};
}

QVariantMap with(const QString& key, const QVariant& value)
{
    QVariantMap row = fullRow();
    row.insert(key, value);
    return row;
}

} // namespace

// NULL ends up in one of three forms: an empty string for the text fields checked here, 0.0 for
// rating, and an empty optional for seriesIndex, subSeriesId, wordCount and bookStyle.
TEST(Book, ConvertsNullsAndNumbersAsTheRowMeansThem)
{
    const Book plain = Book::fromMap(fullRow());
    EXPECT_EQ(plain.bookId, 7);
    // QString compares null and empty strings as equal, so these checks accept either.
    EXPECT_EQ(plain.finishedDate, QString());
    EXPECT_EQ(plain.filePassword, QString());
    EXPECT_EQ(plain.review, QString());
    EXPECT_FALSE(plain.seriesIndex.has_value());
    EXPECT_FALSE(plain.subSeriesId.has_value());
    EXPECT_FALSE(plain.wordCount.has_value());
    EXPECT_FALSE(plain.bookStyle.has_value());
    EXPECT_EQ(plain.rating, 0.0);
    EXPECT_EQ(plain.themeColorValue, 0xFF888888u);

    // An integer is accepted where the field holds a real number: 4 becomes 4.0.
    EXPECT_EQ(Book::fromMap(with(u"rating"_qs, 4LL)).rating, 4.0);
    EXPECT_EQ(Book::fromMap(with(u"seriesIndex"_qs, 3LL)).seriesIndex, 3.0);
    EXPECT_EQ(Book::fromMap(with(u"seriesIndex"_qs, 2.5)).seriesIndex, 2.5);
    EXPECT_EQ(Book::fromMap(with(u"wordCount"_qs, 1200LL)).wordCount, 1200);
    // 4287137928 is 0xFF888888 in decimal, so both spellings give one value. themeColor itself
    // keeps the text as it was stored.
    EXPECT_EQ(Book::fromMap(with(u"themeColor"_qs, u"4287137928"_qs)).themeColorValue, 0xFF888888u);
    EXPECT_EQ(Book::fromMap(with(u"themeColor"_qs, u"4287137928"_qs)).themeColor, u"4287137928"_qs);
}

// This column is read leniently: 2, NULL, the text "1" and a missing column give false instead of
// an error. book_id, by contrast, refuses the text "7".
TEST(Book, IsPrivateExactlyWhenTheColumnHoldsOne)
{
    const std::vector<std::pair<QVariant, bool>> cases = {
        {1LL, true}, {0LL, false}, {2LL, false}, {QVariant(), false}, {u"1"_qs, false}};
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(Book::fromMap(with(u"isPrivate"_qs, value)).isPrivate, expected) << value.toString().toStdString();
    }
    QVariantMap missing = fullRow();
    missing.remove(u"isPrivate"_qs);
    EXPECT_FALSE(Book::fromMap(missing).isPrivate);
}

// Among the colours, "0x" is a prefix with no digits, "-12" has a sign and " 12" a leading space,
// which a lenient number parser could let through. A seriesLevel of 1.5 must be refused, not cut
// down to 1.
TEST(Book, RefusesRowsItCannotReadWithoutRepairingThem)
{
    const std::vector<std::pair<QString, QVariant>> cases = {
        {u"book_id"_qs, QVariant()},        {u"book_id"_qs, u"7"_qs},         {u"name"_qs, QVariant()},
        {u"readPercent"_qs, u"40"_qs},      {u"themeColor"_qs, u"blue"_qs},   {u"themeColor"_qs, u"0x"_qs},
        {u"themeColor"_qs, u"-12"_qs},      {u"themeColor"_qs, u" 12"_qs},    {u"themeColor"_qs, QVariant()},
        {u"seriesIndex"_qs, u"third"_qs},   {u"syncStatus"_qs, QVariant()},   {u"seriesLevel"_qs, 1.5}};
    for (const auto& [key, value] : cases) {
        EXPECT_THROW(Book::fromMap(with(key, value)), FormatError) << key.toStdString() << "=" << value.toString().toStdString();
    }
    QVariantMap missing = fullRow();
    missing.remove(u"lastTime"_qs);
    EXPECT_THROW(Book::fromMap(missing), FormatError);
}

TEST(Book, ATableRowReadsAsItsRowMapDoes)
{
    // The library's listing reads its rows as one table; every row, good or bad, must
    // become the same book or fail the same way as its map.
    const std::vector<std::pair<QString, QVariant>> cases = {
        {u"name"_qs, u"Other"_qs},        {u"rating"_qs, 4LL},            {u"seriesIndex"_qs, 2.5},
        {u"isPrivate"_qs, 1LL},           {u"wordCount"_qs, 1200LL},      {u"bookStyle"_qs, u"{}"_qs},
        {u"themeColor"_qs, u"blue"_qs},   {u"book_id"_qs, u"7"_qs},       {u"syncStatus"_qs, QVariant()},
        {u"seriesLevel"_qs, 1.5},         {u"sub_series_id"_qs, 3LL}};
    for (const auto& [key, value] : cases) {
        SCOPED_TRACE(key.toStdString() + "=" + value.toString().toStdString());
        const QVariantMap row = with(key, value);
        SqlTable table;
        table.setColumns(row.keys());
        // A second row first, so the row's place matters.
        for (const QVariantMap& each : {fullRow(), row}) {
            // Values lie end to end, row after row, in the order of table.columns. With 27
            // columns, fullRow() fills places 0 to 26 and the row under test 27 to 53, so a reader
            // that ignored the row number would return the wrong book.
            for (const QString& column : table.columns) {
                table.values.append(each.value(column));
            }
        }
        // Stays empty when fromMap refuses the row, which decides what is asked of fromTableRow
        // below.
        std::optional<Book> fromMap;
        try {
            fromMap = Book::fromMap(row);
        } catch (const FormatError&) {
        }
        if (!fromMap) {
            EXPECT_THROW(Book::fromTableRow(table, 1), FormatError);
            continue;
        }
        // A column newly read by Book needs a case above and a comparison here to be covered.
        const Book fromTable = Book::fromTableRow(table, 1);
        EXPECT_EQ(fromTable.name, fromMap->name);
        EXPECT_EQ(fromTable.rating, fromMap->rating);
        EXPECT_EQ(fromTable.seriesIndex, fromMap->seriesIndex);
        EXPECT_EQ(fromTable.isPrivate, fromMap->isPrivate);
        EXPECT_EQ(fromTable.wordCount, fromMap->wordCount);
        EXPECT_EQ(fromTable.bookStyle, fromMap->bookStyle);
        EXPECT_EQ(fromTable.subSeriesId, fromMap->subSeriesId);
        EXPECT_EQ(fromTable.themeColorValue, fromMap->themeColorValue);
    }
    // A column the table lacks reads as missing, as in a map.
    QVariantMap row = fullRow();
    row.remove(u"lastTime"_qs);
    SqlTable table;
    table.setColumns(row.keys());
    // QMap returns keys() and values() in the same key order, so this single row lines up with its
    // columns.
    table.values = row.values();
    EXPECT_THROW(Book::fromTableRow(table, 0), FormatError);
}
