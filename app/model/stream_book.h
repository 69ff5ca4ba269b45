#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

struct Book;

// A remote book of a mount: one StreamBooks row. Several "no value" markers are texts,
// not NULL: "null" in lastRead, themeColor and md5, "000000" in lastTime.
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
    QString openMode = QStringLiteral("novel");
    QString readStatus = QStringLiteral("unread");
    QString finishedDate;
    qint64 fileSize = 0;
    std::optional<QString> md5;
    std::optional<QString> filePassword;
    std::optional<QString> bookStyle;
    std::optional<QString> bookTextRules;
    qint64 readTime = 0;
    double rating = 0;
    QString review;
    QString joinTime;
    QString metadataStatus = QStringLiteral("ready");
    bool metadataLocked = false;
    QString customCoverHash;
    QString lastSeenAt;
    qint64 modifiedAt = 0;

    // Missing or NULL columns keep their defaults; only 1 in metadata_locked locks. A row
    // stored without a name or type (an older fault) takes them from its file name.
    static StreamBook fromMap(const QVariantMap& row);
    // The lower-case file types a remote book can have ("epub", "cbz", "7z"...).
    static bool isBookType(const QString& type);
    // The row's columns without "stream_book_id" (the database assigns it), in the
    // table's order; bookStyle and bookTextRules may be null.
    QVariantMap toMap() const;
    // The same columns in the table's order, for writing (a QVariantMap sorts them).
    QList<std::pair<QString, QVariant>> toValues() const;
    bool hasCustomCover() const { return !customCoverHash.isEmpty(); }
    // The lower-case hex MD5 of "url|path|account": the key of a remote book or folder.
    static QString generateUniqueId(const QString& identityUrl, const QString& remotePath,
                                    const QString& identityAccount);
    // The lower-case hex MD5 of the text's UTF-8 bytes.
    static QString md5Hash(const QString& text);
    // The "joinTime" of new rows: local time as "2026-3-5-7:4:9", no leading zeros.
    static QString joinStamp(const QDateTime& time);
    // 0xFF888888 for "null", else the stored number.
    quint32 themeColorValue() const;
};

// The book the details page and the book lists show for a remote book: its stored id
// (0 before it has a row), its reading state and colour, no series and no rating.
Book detailsBookOf(const StreamBook& book);
