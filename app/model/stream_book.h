#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

struct Book;

// A remote book of a mount: the columns of its StreamBooks row that the readers use.
struct StreamBook {
    std::optional<qint64> streamBookId; // none for a book not stored yet
    QString uniqueId;
    qint64 mountId = 0;
    QString name;
    QString author;
    QString describe;
    QString remotePath;
    QString type;
    qint64 readPercent = 0;
    QString lastRead = QStringLiteral("null");
    QString lastTime = QStringLiteral("000000");
    QString themeColor = QStringLiteral("null");
    QString openMode;
    QString readStatus;
    QString finishedDate;
    qint64 fileSize = 0;
    std::optional<QString> md5;
    std::optional<QString> filePassword;
    std::optional<QString> bookStyle;
    qint64 readTime = 0;
    double rating = 0;
    QString review;

    // Missing or NULL columns keep their defaults.
    static StreamBook fromMap(const QVariantMap& row);
    // The lower-case hex MD5 of "url|path|account": the key of a remote book or folder.
    static QString generateUniqueId(const QString& identityUrl, const QString& remotePath,
                                    const QString& identityAccount);
    // 0xFF888888 for "null", else the stored number.
    quint32 themeColorValue() const;
};

// The book the details page and the book lists show for a remote book: its stored id
// (0 before it has a row), its reading state and colour, no series and no rating.
Book detailsBookOf(const StreamBook& book);
