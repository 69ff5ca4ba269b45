#pragma once

#include <QRgb>
#include <QString>
#include <QVariantMap>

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

    // Does not repair a row: a required column that is missing, null or of another
    // type, or a themeColor that is no integer literal, raises a FormatError.
    static Book fromMap(const QVariantMap& row);
    // The same for one row of a table result.
    static Book fromTableRow(const SqlTable& table, qsizetype row);
    // A themeColor text ("0xFF888888" or decimal) as a colour; none when it is no
    // integer literal.
    static std::optional<QRgb> parseThemeColor(const QString& text);

private:
    template <typename Row>
    static Book fromAnyRow(const Row& row);
};
