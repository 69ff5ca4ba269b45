#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

// A remote book of a mount: the columns of its StreamBooks row that the readers use.
struct StreamBook {
    std::optional<qint64> streamBookId; // none for a book not stored yet
    QString uniqueId;
    qint64 mountId = 0;
    QString name;
    QString remotePath;
    QString type;
    qint64 readPercent = 0;
    QString lastRead;
    QString readStatus;
    QString finishedDate;
    qint64 fileSize = 0;
    std::optional<QString> md5;
    std::optional<QString> filePassword;
    std::optional<QString> bookStyle;

    // Missing or NULL columns keep their defaults.
    static StreamBook fromMap(const QVariantMap& row);
};
