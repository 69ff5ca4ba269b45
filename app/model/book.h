#pragma once

#include <QRgb>
#include <QString>
#include <QVariantMap>

#include <array>
#include <optional>

struct SqlTable;

// One local book as a row of `Books` reads. Never changed in place: changes go to the
// row and the lists are rebuilt from fresh rows.
struct Book {
    qint64 bookId = 0;
    QString name;
    QString author;
    QString describe;
    qint64 readPercent = 0;
    QString lastRead;
    QString type;
    QString lastTime;
    QRgb themeColorValue = 0;
    QString md5;
    QString readStatus;
    QString finishedDate;
    qint64 readTime = 0;
    qint64 seriesLevel = 0;
    std::optional<double> seriesIndex;
    QString setCover;
    QString joinTime;
    QString seriesId;
    std::optional<qint64> subSeriesId;
    QString themeColor;
    QString syncStatus;
    bool isPrivate = false;
    std::optional<QString> bookStyle;
    std::optional<QString> bookTextRules;
    QString filePassword;
    double rating = 0;
    QString review;
    std::optional<qint64> wordCount;

    // The columns a book reads, in the order it reads them.
    enum Column {
        bookIdColumn, nameColumn, authorColumn, describeColumn, readPercentColumn, lastReadColumn, typeColumn,
        lastTimeColumn, themeColorColumn, md5Column, readStatusColumn, finishedDateColumn, readTimeColumn,
        seriesLevelColumn, seriesIndexColumn, setCoverColumn, joinTimeColumn, seriesIdColumn, subSeriesIdColumn,
        syncStatusColumn, isPrivateColumn, bookStyleColumn, bookTextRulesColumn, filePasswordColumn, ratingColumn,
        reviewColumn, wordCountColumn, columnCount
    };
    static const QString& columnName(Column column);
    // The places of those columns in one table result, found once for all its rows.
    class TableColumns {
    public:
        explicit TableColumns(const SqlTable& table);
        int place(Column column) const { return places_[column]; }

    private:
        std::array<int, columnCount> places_{};
    };

    // Does not repair a row: a required column that is missing, null or of another
    // type, or a themeColor that is no integer literal, raises a FormatError.
    static Book fromMap(const QVariantMap& row);
    // The same for one row of a table result.
    static Book fromTableRow(const SqlTable& table, qsizetype row);
    static Book fromTableRow(const SqlTable& table, qsizetype row, const TableColumns& columns);
    // A themeColor text ("0xFF888888" or decimal) as a colour; none when it is no
    // integer literal.
    static std::optional<QRgb> parseThemeColor(const QString& text);

    // What stands in the author column of a book that names none; other copies of the
    // library read it, so it stays as it is.
    static inline const QString unknownAuthor = QStringLiteral("未知");
    // An author as a page shows it: the stored mark of a missing author in the words of
    // the current language, anything else as it is.
    static QString shownAuthor(const QString& author);

private:
    template <typename Row>
    static Book fromAnyRow(const Row& row);
};
